/*
 * Writes the nested text that the fingerprint parts are made of; lists built by one call become
 * the value of another.
 */
#include "commands/detector/OpenText.h"

#include <exception>

namespace detector
{
namespace
{

// Looks only at the first and last characters, so a list such as {'A':'1'}, {'B':'2'} counts as
// braced too.
bool isBraced(std::string_view value)
{
    return value.size() >= 2 && value.front() == '{' && value.back() == '}';
}

} // namespace

void addResult(std::string& text, std::string_view value, std::string_view name)
{
    if (!text.empty())
        text += ", ";
    text += '{';
    if (!name.empty()) {
        text += '\'';
        text += name;
        text += "':";
        if (isBraced(value)) {
            text += '{';
            text += value;
            text += '}';
        } else {
            text += '\'';
            text += value;
            text += '\'';
        }
    } else {
        text += value;
    }
    text += '}';
}

void addResult(std::string& text, const std::function<std::string()>& collector, std::string_view name,
               std::string_view errorPrefix)
{
    // The value is complete before text is touched, so an exception that is not a standard one
    // leaves text unchanged.
    std::string value;
    try {
        value = collector();
    } catch (const std::exception& error) {
        value = std::string(errorPrefix) + error.what();
    }
    addResult(text, value, name);
}

std::string factText(std::uint64_t value, int error, std::string_view errorPrefix)
{
    // With the prefix "ERR20_", error 19 gives "ERR20_19" and the value is ignored.
    if (error != 0)
        return std::string(errorPrefix) + std::to_string(error);
    return std::to_string(value);
}

} // namespace detector
