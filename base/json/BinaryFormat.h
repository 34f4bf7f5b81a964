#pragma once

#include "base/errors/BasicException.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An unknown binary format name (code 204).
class InvalidFormat : public BasicException
{
  public:
    explicit InvalidFormat(std::string_view format);
};

// Binary data in the JSON protocol: text in the format "hex", "base64" or "base64UrlSafe" (case-sensitive).
namespace conv
{

// Hex data of more than this many characters or bytes is converted in parallel.
inline constexpr std::size_t PARALLEL_HEX_THRESHOLD = 1048576;

// Empty text gives empty bytes whatever the format; otherwise an unknown format throws InvalidFormat.
std::vector<std::uint8_t> format_to_binary(std::string_view text, std::string_view format);
std::string binary_to_format(std::span<const std::uint8_t> bytes, std::string_view format);

// Decodes the string member key of object in the format named by the object's own "format" member, or in
// defaultFormat. Without optional a missing member (or a non-object) throws InvalidParam and an empty
// result EmptyData; with it both give empty bytes. A member that is not a string raises the JSON type error.
std::vector<std::uint8_t> json_to_binary(const nlohmann::json& object, std::string_view key,
                                         std::string_view defaultFormat, bool optional);
// The compact serialisation of any JSON value, as bytes.
std::vector<std::uint8_t> json_to_binary(const nlohmann::json& value);

// A value that is not an array gives an empty vector; every element must be a string.
std::vector<std::vector<std::uint8_t>> json_to_binary_array(const nlohmann::json& array,
                                                            std::string_view format);
nlohmann::json binary_array_to_json(const std::vector<std::vector<std::uint8_t>>& items,
                                    std::string_view format);

// Each wide string as UTF-8, escaped with escape_string.
nlohmann::json vector_wstring_to_json(const std::vector<std::wstring>& texts);

} // namespace conv
