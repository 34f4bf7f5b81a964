#pragma once

#include <cstdint>
#include <vector>

// The check of an update's signature: a CMS SignedData whose first signer used RSA (PKCS#1 v1.5)
// over SHA-256 with signed attributes, verified with the key of the given certificate alone (the
// signer named in the signature is not consulted).
namespace update
{

using Bytes = std::vector<std::uint8_t>;

// True when the detached signature signs data with the certificate's key. Every failure to read
// or check gives false.
bool verifyRsaSign(const Bytes& certificate, const Bytes& data, const Bytes& signature);

// The encapsulated content of a signature that the certificate's key made; empty when the
// signature does not verify.
Bytes verifyRsaSign(const Bytes& certificate, const Bytes& signature);

} // namespace update
