#include "base/text/Convert.h"

#include "base/text/Strings.h"

#include <cctype>
#include <cstring>

namespace conv
{

std::string int_to_str(std::int64_t value)
{
    return std::to_string(value);
}

std::string bool_to_str(bool value)
{
    return value ? "true" : "false";
}

bool str_to_bool(std::string_view text)
{
    std::string word = qs::trim(text);
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "true";
}

std::string binary_to_str(std::span<const std::uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::wstring binary_to_wstr(std::span<const std::uint8_t> bytes)
{
    std::wstring result(bytes.size() / sizeof(wchar_t), L'\0');
    if (!result.empty())
        std::memcpy(result.data(), bytes.data(), result.size() * sizeof(wchar_t));
    return result;
}

} // namespace conv
