#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace detector
{

// The entries of a fingerprint part's open text, joined by ", " and never escaped:
//   named value            {'name':'value'}
//   named braced value     {'name':{value}}   (the value keeps its own braces, which so appear doubled)
//   unnamed value (name "") {value}
void addResult(std::string& text, std::string_view value, std::string_view name);

// Runs the collector first; a standard exception makes the value errorPrefix + its message.
void addResult(std::string& text, const std::function<std::string()>& collector, std::string_view name,
               std::string_view errorPrefix);

// A fact's value in decimal, or prefix + errno when the call failed.
std::string factText(std::uint64_t value, int error, std::string_view errorPrefix);

} // namespace detector
