#include "api/security/Hmac.h"

#include "base/text/SecureZero.h"
#include "crypto/sha/Sha.h"

namespace security
{

std::vector<std::uint8_t> hmacSha256(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& message)
{
    constexpr std::size_t BLOCK = 64;
    std::vector<std::uint8_t> block = key.size() > BLOCK ? sha256(key) : key;
    block.resize(BLOCK, 0);

    std::vector<std::uint8_t> inner(BLOCK);
    std::vector<std::uint8_t> outer(BLOCK);
    for (std::size_t i = 0; i < BLOCK; ++i) {
        inner[i] = block[i] ^ 0x36;
        outer[i] = block[i] ^ 0x5C;
    }
    inner.insert(inner.end(), message.begin(), message.end());
    const std::vector<std::uint8_t> innerDigest = sha256(inner);
    outer.insert(outer.end(), innerDigest.begin(), innerDigest.end());
    std::vector<std::uint8_t> mac = sha256(outer);

    qs::secureZero(&block);
    qs::secureZero(&inner);
    qs::secureZero(&outer);
    return mac;
}

} // namespace security
