#pragma once

#include <cstdint>
#include <vector>

namespace security
{

// HMAC-SHA-256 (RFC 2104) of the message under the key.
std::vector<std::uint8_t> hmacSha256(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& message);

} // namespace security
