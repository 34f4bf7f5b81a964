#pragma once

#include <string>
#include <string_view>

namespace gui
{

// The line every window a page opens carries, in the catalogue's current language, naming the site that
// asks: its origin (scheme, host and port as the browser sent them), which the page cannot choose. The
// origin is shown with shown_text::shownText's escapes; one longer than a window's line keeps its scheme and
// its end, where the domain that owns the name is, and loses the middle.
std::string siteLine(std::string_view origin);

} // namespace gui
