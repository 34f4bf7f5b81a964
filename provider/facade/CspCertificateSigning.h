#pragma once

#include "pki/asn1/ByteVector.h"
#include "provider/types/ValueTypes.h"

#include <vector>

namespace crypto_api
{

// The user certificates (DER) of every CSP key store, by store type, store and certificate; each is
// remembered with the store that holds it. A store or a store type that fails is left out.
std::vector<ByteVector> x509List();
// One detached CMS signature (with signing time, signing certificate and the certificate) per item,
// made with the key of the CSP key store that holds the certificate (DER); CertificateNotFound when
// no such store is known, even after listing them again.
std::vector<ByteVector> sign(const ByteVector& certificate, const std::vector<DataForSign>& items);

} // namespace crypto_api
