#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace conv
{

// Reads a member that must exist (the JSON library's checked lookup raises otherwise; the default is
// never returned). A string is parsed as decimal (std::stoi / std::stoull rules); any other kind is
// converted by the JSON library (a fraction is cut off).
int json_to_int(const nlohmann::json& object, std::string_view key, int defaultValue);
std::uint64_t json_to_uint64(const nlohmann::json& object, std::string_view key, std::uint64_t defaultValue);

// A JSON number as an unsigned 32-bit value with any fraction cut off; nothing for another kind of value
// or a number that does not fit (negative, 2^32 or more), so that nothing wraps around.
std::optional<std::uint32_t> json_to_uint32(const nlohmann::json& value);

// "0x" and the hex digits without leading zeros: 0 -> "0x0", 0x1F -> "0x1F".
std::string uint32_to_hex(std::uint32_t value);

} // namespace conv
