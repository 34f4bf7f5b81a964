#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 of RFC 4648 in its standard and URL-safe alphabets, always padded with "=". Decoding accepts only
// canonical text: line feeds and carriage returns between data characters are skipped, nothing but the
// exact padding may follow the data, and unused bits must be zero. Text after a NUL byte is ignored.
// Invalid text throws std::invalid_argument with the catalogue text "QS-0001" in the current language.
namespace conv
{

std::string binary_to_base64(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> base64_to_binary(std::string_view text);
std::string binary_to_base64UrlSafe(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> base64UrlSafe_to_binary(std::string_view text);

std::string string_to_base64(std::string_view text);
std::string base64_to_string(std::string_view text);

} // namespace conv
