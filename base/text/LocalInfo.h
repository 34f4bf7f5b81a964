#pragma once

#include <string>
#include <string_view>

namespace qs
{

// The local time formatted with strftime (at most 255 bytes). Reads the format up to its first NUL.
std::string currentTime(std::string_view format);
// Login name of the effective user; std::runtime_error "get user name error" when there is none.
std::string userName();

} // namespace qs
