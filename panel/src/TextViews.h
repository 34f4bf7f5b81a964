#pragma once

#include <cstdint>
#include <string>

namespace control_panel
{

// A hexadecimal text of exactly length characters in two-digit groups: a blank between groups,
// "\r\n" after every lineLength characters, nothing after the last group. Empty for a null text or
// one of another length.
std::string hexView(const char* text, std::uint16_t length, std::uint16_t lineLength);

// The version shown to the user: the text after its first "." ("2.8.15.3" -> "8.15.3"); "-" for a
// text without ".".
std::string toUserVersion(const std::string& version);

} // namespace control_panel
