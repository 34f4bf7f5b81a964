#pragma once

// What the stand-in computes on the host, with OpenSSL and its GOST engine: hashes, the GOST 28147-89
// content cipher, key wrapping, the DigestInfo of RSA signatures and RSA verification.
#include <p11-kit/pkcs11.h>

#include <optional>
#include <vector>

namespace rtstandin
{

using Bytes = std::vector<unsigned char>;

bool digestSupported(CK_MECHANISM_TYPE mechanism);
std::optional<Bytes> digest(CK_MECHANISM_TYPE mechanism, const Bytes& data);
// GOST 28147-89 in CFB mode with the CryptoPro A parameter set; nothing on a bad key or IV.
std::optional<Bytes> gost89Cfb(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt);
// A 32-byte key under a 32-byte key-encryption key: 32 encrypted bytes and a 4-byte MAC over the key,
// the key-encryption key and the UKM.
std::optional<Bytes> wrapKey(const Bytes& kek, const Bytes& ukm, const Bytes& key);
// The key, or nothing when the wrapped bytes are not 36 or their MAC does not match.
std::optional<Bytes> unwrapKey(const Bytes& kek, const Bytes& ukm, const Bytes& wrapped);
// A bare hash of a SHA length gets the DigestInfo of that SHA; any other input is kept as it is.
Bytes withDigestInfo(const Bytes& hash);
bool rsaVerify(const Bytes& modulus, const Bytes& exponent, const Bytes& block, const Bytes& signature);
Bytes randomBytes(std::size_t n);
void wipe(Bytes& bytes);

} // namespace rtstandin
