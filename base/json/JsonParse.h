#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

// Parsing JSON that comes from outside the process (pages, the request queue, the dialog host, the
// property file). The JSON library parses iteratively, but copying, comparing and writing a value
// recurse once per level: a few hundred kilobytes of nested brackets would overflow the stack of
// whoever touches the value next. Nesting is therefore refused while parsing.
namespace json_text
{

// Objects and arrays inside one another; the deepest request any command reads is a handful of levels.
inline constexpr int MAX_DEPTH = 64;

class TooDeeplyNested : public std::runtime_error
{
  public:
    TooDeeplyNested();
};

// The value of the text; the JSON library's parse_error for text that is not JSON, TooDeeplyNested
// for objects and arrays more than MAX_DEPTH levels deep.
nlohmann::json parse(std::string_view text);

// The same without exceptions: a discarded value (is_discarded) for every refusal.
nlohmann::json parseOrDiscarded(std::string_view text);

// The compact text of a value; text that is not valid UTF-8 is written with U+FFFD in place of each
// bad byte instead of failing, so that an answer can always be sent.
std::string dump(const nlohmann::json& value);

// The compact text of a value as the JSON library's plain dump() writes it: text that is not valid
// UTF-8 raises the library's type_error.
std::string dumpStrict(const nlohmann::json& value);

} // namespace json_text
