#include "base/system/IpConversion.h"

#include "base/text/Strings.h"

#include <cstring>
#include <stdexcept>

namespace conv
{

std::string ipToString(std::uint32_t ip)
{
    if (ip == 0)
        return {};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string((ip >> (8 * i)) & 0xFF);
    }
    return text;
}

std::uint32_t stringToIp(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto parts = qs::splitVector(text, '.', false, false);
    if (parts.size() < 4)
        return 0;
    std::uint32_t value = 0;
    try {
        for (int i = 0; i < 4; ++i)
            value += static_cast<std::uint32_t>(std::stoi(parts[i])) << (8 * i);
    } catch (const std::exception&) {
        return 0;
    }
    return value;
}

} // namespace conv

namespace detector::convert
{

std::wstring binary_to_wstr(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < sizeof(wchar_t))
        throw std::length_error("binary_to_wstr: fewer bytes than one wide character");
    std::wstring text(bytes.size() / sizeof(wchar_t) - 1, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

} // namespace detector::convert
