#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace security
{

// The 16 upper-case hexadecimal digits that authenticate the body of a path token (the first 8 bytes of
// HMAC-SHA-256 under the installation's token key over the body's bytes).
std::string pathTokenMac(const std::vector<std::uint8_t>& body);

// Hexadecimal digits of the authenticator at the end of every token.
inline constexpr std::size_t PATH_TOKEN_MAC_DIGITS = 16;

} // namespace security
