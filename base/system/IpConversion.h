#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace conv
{

// The four bytes of an IPv4 address, lowest byte first, in dotted decimal; 0 gives "".
std::string ipToString(std::uint32_t ip);

// The first four dotted parts, the first in the lowest byte; anything malformed gives 0.
std::uint32_t stringToIp(std::string_view text);

} // namespace conv

namespace detector::convert
{

// The bytes as native 32-bit wide characters, without the last one (the terminator);
// std::length_error for fewer than four bytes.
std::wstring binary_to_wstr(const std::vector<std::uint8_t>& bytes);

} // namespace detector::convert
