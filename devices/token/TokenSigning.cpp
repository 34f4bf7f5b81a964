/*
 * Hashes data on the host and has the card sign each hash within one session and one security
 * environment. Plain signing and CMS signing follow the same order: log in, set the key, set the
 * environment, choose host hashing, then sign item by item. The guards unwind in reverse, so the
 * environment is restored before logout, also after an exception.
 */
#include "devices/token/AbstractToken.h"

#include "devices/token/TokenGuards.h"
#include "provider/errors/ProviderErrors.h"

namespace
{

// A GOST R 34.10 signature is r and s, each as long as the key's coordinates: 64 bytes, 128 for a
// 512-bit key. A card answering anything else gave no signature.
ByteVector checkedSignature(ByteVector signature, const AlgorithmId& algorithm)
{
    // Only GOST signatures have their length checked: 63 bytes from a 256-bit key throws, while
    // other algorithms pass unchecked.
    if (algorithm.isGost() && signature.size() != (isGost34102012_512(algorithm) ? 128u : 64u))
        throw DeviceError(0, {});
    return signature;
}

} // namespace

std::vector<ByteVector> AbstractToken::computeHash(const std::vector<ByteVector>& data,
                                                   const AlgorithmId& digestAlgorithm, bool endian)
{
    // SHA digests keep their own byte order; the others use ENDIAN_1.
    const Endian order = digestAlgorithm.isSha() ? ENDIAN_0 : ENDIAN_1;
    std::vector<ByteVector> hashes;
    hashes.reserve(data.size());
    for (const auto& item : data)
        hashes.push_back(digest(item, digestAlgorithm, order, gost3411::paramSet(endian)));
    return hashes;
}

std::vector<ByteVector> AbstractToken::sign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                            bool endian)
{
    // Hashed before the session opens, so a digest failure never reaches the card.
    const auto hashes = computeHash(data, key.digestAlgorithm(), endian);
    TokenSession session(this);
    setKey(key, getCachedPassword(key.alias()).view());
    TokenEnvironment environment(this, key.id(), false);
    setHashType(false);
    std::vector<ByteVector> signatures;
    signatures.reserve(hashes.size());
    for (const auto& hash : hashes)
        signatures.push_back(checkedSignature(signHash(key, hash, key.signAlgorithm()), key.signAlgorithm()));
    return signatures;
}

std::vector<Pkcs7> AbstractToken::cmsSign(const KeyRecord& key,
                                          const std::vector<pkcs9::Attributes>& attributes, bool endian)
{
    TokenSession session(this);
    setKey(key, getCachedPassword(key.alias()).view());
    TokenEnvironment environment(this, key.id(), false);
    setHashType(false);
    std::vector<Pkcs7> messages;
    messages.reserve(attributes.size());
    for (const auto& set : attributes) {
        // The signature covers the DER encoding of the attribute set, and the same set goes into
        // the message, so the two must stay identical.
        const auto hash =
            digest(set.derEncoding(), key.digestAlgorithm(), ENDIAN_1, gost3411::paramSet(endian));
        const auto signature = checkedSignature(signHash(key, hash, key.signAlgorithm()), key.signAlgorithm());
        messages.emplace_back(key.externalId(), key.signAlgorithm(), key.x509(), signature, set, endian,
                              AlgorithmId());
    }
    return messages;
}
