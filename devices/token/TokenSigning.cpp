#include "devices/token/AbstractToken.h"

#include "devices/token/TokenGuards.h"

std::vector<ByteVector> AbstractToken::computeHash(const std::vector<ByteVector>& data,
                                                   const AlgorithmId& digestAlgorithm, bool endian)
{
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
    const auto hashes = computeHash(data, key.digestAlgorithm(), endian);
    TokenSession session(this);
    setKey(key, getCachedPassword(key.alias()).view());
    TokenEnvironment environment(this, key.id(), false);
    setHashType(false);
    std::vector<ByteVector> signatures;
    signatures.reserve(hashes.size());
    for (const auto& hash : hashes)
        signatures.push_back(signHash(key, hash, key.signAlgorithm()));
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
        const auto hash =
            digest(set.derEncoding(), key.digestAlgorithm(), ENDIAN_1, gost3411::paramSet(endian));
        const auto signature = signHash(key, hash, key.signAlgorithm());
        messages.emplace_back(key.externalId(), key.signAlgorithm(), key.x509(), signature, set, endian,
                              AlgorithmId());
    }
    return messages;
}
