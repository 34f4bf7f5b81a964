#pragma once

// The public-key blobs of CryptImportKey and CryptExportKey (blob type 6). Integers are
// little-endian; a GOST point is X then Y, each least significant byte first; an RSA modulus is
// most significant byte first, as in certificates and PKCS #1.

#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/RsaKeys.h"

namespace csp
{

der::Bytes gostPublicKeyBlob(const GostPublicKey& key);
der::Bytes rsaPublicKeyBlob(const RsaPublicKey& key);

// Which kind a blob is: 0 not a public-key blob the CSP knows (CspError NTE_BAD_TYPE on parsing),
// else its key algorithm number.
ALG_ID publicKeyBlobAlgorithm(der::View blob);
// CspError(NTE_BAD_DATA) for a malformed blob.
GostPublicKey parseGostPublicKeyBlob(der::View blob);
RsaPublicKey parseRsaPublicKeyBlob(der::View blob);

} // namespace csp
