#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// A reader for the JSON that pages and the request queue send, fast on long strings: the JSON
// library walks a 64 MiB string character by character, twice over (its token and its record of
// what it read), which took seconds for one large request. This reader vouches only for text that
// it fully understands and gives the very value the library would; for anything else (an error,
// nesting deeper than maxDepth, a byte-order mark, a lone surrogate escape) it gives nothing, and
// the caller asks the library, which then reports the error in its own words.
namespace json_text
{

// The value of text, or nothing when the JSON library must judge it. Containers nested more than
// maxDepth levels deep (the outermost is level 1) are left to the library.
std::optional<nlohmann::json> quickParse(std::string_view text, int maxDepth);

} // namespace json_text
