#pragma once

// The module hashes on the host, with OpenSSL's GOST engine: GOST R 34.11-2012 (256 bits) and
// GOST R 34.11-94 with the CryptoPro parameter set.
#include <p11-kit/pkcs11.h>

#include <vector>

namespace jc
{

bool isDigestMechanism(CK_MECHANISM_TYPE mechanism);
// CardError(CKR_MECHANISM_INVALID) for another mechanism, CKR_GENERAL_ERROR without the engine.
std::vector<unsigned char> digest(CK_MECHANISM_TYPE mechanism, const std::vector<unsigned char>& data);

} // namespace jc
