#pragma once

#include "pki/asn1/ByteVector.h"

namespace crypto_api
{

// The bank's root certificate (DER), built into the library.
extern const ByteVector TOVRA_CA;

// Adds TOVRA_CA to the current user's "ROOT" store of the CSP; CryptoApiError "CP-005024" (code
// CRYPT_E_EXISTS) when it is there already.
void importTovraCa();
// Whether TOVRA_CA is in that store.
bool findTovraCa();

} // namespace crypto_api
