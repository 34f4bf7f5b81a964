#pragma once

#include <string>
#include <string_view>

// Backslash escapes of client-property values: \\ \/ \" \n \t \b \f \r. No \u escapes are written, and an
// unknown escape (\u included) is kept as it is when reading.
namespace conv
{

std::string escape_string(std::string_view text);
std::string unescape_string(std::string_view text);

} // namespace conv
