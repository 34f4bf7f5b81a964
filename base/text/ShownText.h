#pragma once

#include <string>
#include <string_view>

namespace shown_text
{

// The text as a question may show it: valid UTF-8, with control and bidirectional-formatting characters
// written as \uXXXX and each byte that is no UTF-8 as \uFFFD.
std::string shownText(std::string_view text);

// A valid UTF-8 text of at most maxCharacters characters: the text itself when it is that short, else its
// first headCharacters characters, an ellipsis and as many of its last characters as the rest allows, so
// that the end of a name (where the names a user tells apart differ most) is kept.
std::string middleShortened(std::string_view text, std::size_t maxCharacters, std::size_t headCharacters);

} // namespace shown_text
