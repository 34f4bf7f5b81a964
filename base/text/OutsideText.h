#pragma once

#include <string>
#include <string_view>

// Names and texts that cards, tokens and files hand to the system are outside input: a page sees
// them in answers, and an id also names stores and files. They are checked where they enter.
namespace outside_text
{

// An id may name a store: valid UTF-8 without control characters (NUL included), without '/' or
// '\', and neither "." nor "..".
bool isAcceptableId(std::string_view id);

// The text as valid UTF-8 with its control characters (C0, DEL, C1) removed; each byte that does
// not belong to a valid UTF-8 sequence becomes U+FFFD.
std::string cleanText(std::string_view text);

} // namespace outside_text
