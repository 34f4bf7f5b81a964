#pragma once

#include "pki/asn1/ByteVector.h"

#include <string>
#include <vector>

namespace crypto_api
{

// One CMS enveloped-data message (DER) per data item, in input order, each to all the recipient
// certificates (DER); the content is encrypted with the algorithm of the OID text.
std::vector<ByteVector> encrypt(const std::vector<ByteVector>& recipients, const std::vector<ByteVector>& data,
                                const std::string& algorithmOid);
// The content of each CMS enveloped-data message, in input order, opened with a key whose
// certificate is in the current user's "MY" store.
std::vector<ByteVector> decrypt(const std::vector<ByteVector>& messages);

} // namespace crypto_api
