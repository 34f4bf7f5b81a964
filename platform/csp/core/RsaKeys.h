#pragma once

// RSA public keys, which the CSP only uses to verify PKCS #1 v1.5 signatures.

#include "platform/csp/core/Der.h"
#include "platform/csp/core/OpenSsl.h"

#include <cstdint>

namespace csp
{

struct RsaPublicKey {
    der::Bytes modulus; // most significant byte first
    std::uint32_t exponent = 0;
};

PkeyPtr rsaVerificationKey(const RsaPublicKey& key);
RsaPublicKey rsaPublicKeyOf(EVP_PKEY* key);
bool rsaVerify(EVP_PKEY* key, const EVP_MD* digest, der::View hash, der::View signature);

} // namespace csp
