#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The compact text of a value, exactly as the JSON library writes it (dump() with no indent and
// non-ASCII characters kept), but fast on long strings: the library passes every character of a
// string through its UTF-8 decoder, which took most of a second for a 64 MiB request. Strings
// that are not well-formed UTF-8, and every value other than objects, arrays and strings, are
// written by the library itself, so its errors (strict) or replacement characters stay as they
// are.
namespace json_text
{

std::string quickDump(const nlohmann::json& value, nlohmann::json::error_handler_t handler);

// quickDump() of the object with one more string member, name: text, that the object does not
// hold. The text is written from where it stands, into a result of its final size: a request body
// of tens of megabytes is neither copied into a value first nor written through a growing buffer.
std::string quickDumpWith(const nlohmann::json& object, const std::string& name, std::string_view text,
                          nlohmann::json::error_handler_t handler);

} // namespace json_text
