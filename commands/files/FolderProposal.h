#pragma once

#include <string>
#include <string_view>

namespace pelmo2
{

// The text as a question may show it: valid UTF-8, with control and bidirectional-formatting characters
// written as \uXXXX and each byte that is no UTF-8 as \uFFFD.
std::string shownText(std::string_view text);

} // namespace pelmo2
