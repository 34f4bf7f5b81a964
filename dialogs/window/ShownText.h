#pragma once

#include <string>
#include <string_view>

namespace gui
{

// The text as a question may show it: valid UTF-8, with control and bidirectional-formatting characters
// written as \uXXXX and each byte that is no UTF-8 as \uFFFD.
std::string shownText(std::string_view text);

} // namespace gui
