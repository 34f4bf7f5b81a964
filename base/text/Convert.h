#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Conversions between bytes, booleans, integers and text.
namespace conv
{

std::string int_to_str(std::int64_t value);
std::string bool_to_str(bool value);
// True only for "true" after trimming and lower-casing ("TRUE", " True "); anything else is false.
bool str_to_bool(std::string_view text);

std::string binary_to_str(std::span<const std::uint8_t> bytes);
// Four bytes (native order) per wide character; a trailing group of 1 to 3 bytes is dropped.
std::wstring binary_to_wstr(std::span<const std::uint8_t> bytes);

} // namespace conv
