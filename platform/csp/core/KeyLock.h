#pragma once

// Seals a container's private key under its password: PBKDF2-HMAC-Streebog-512 with a random salt
// gives a Kuznyechik-CTR key and a MAC key; HMAC-Streebog-256 covers the container's fields.
// No password and no key derived from one is stored.

#include "platform/csp/core/ContainerRecord.h"
#include "platform/csp/core/KeyMaterial.h"
#include "platform/csp/core/Secret.h"

namespace csp
{

inline constexpr std::uint32_t PBKDF2_ITERATIONS = 10000;

// Fills the record's salt, iteration count, IV, sealed key and MAC.
void sealPrivateKey(ContainerRecord& record, der::View privateKeyInfo, const Secret& password);
// The PKCS#8 private key; CspError(SCARD_W_WRONG_CHV) when the MAC does not match.
KeyMaterial openPrivateKey(const ContainerRecord& record, const Secret& password);

} // namespace csp
