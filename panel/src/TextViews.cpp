/*
 * Turns a hexadecimal string and a version string into display form.
 */
#include "panel/src/TextViews.h"

#include <cstring>

namespace control_panel
{

std::string hexView(const char* text, std::uint16_t length, std::uint16_t lineLength)
{
    if (text == nullptr || std::strlen(text) != length)
        return {};
    std::string view;
    for (std::size_t end = 2; end <= length; end += 2) {
        view.append(text + end - 2, 2);
        if (end == length)
            break;
        // With lineLength 4, A1B2C3 becomes A1, blank, B2, line break, C3; testing for 0 first
        // avoids a division by zero.
        view += lineLength != 0 && end % lineLength == 0 ? "\r\n" : " ";
    }
    return view;
}

std::string toUserVersion(const std::string& version)
{
    const auto point = version.find('.');
    return point == std::string::npos ? "-" : version.substr(point + 1);
}

} // namespace control_panel
