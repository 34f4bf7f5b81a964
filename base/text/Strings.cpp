#include "base/text/Strings.h"

#include "base/text/Encoding.h"

#include <algorithm>

namespace qs
{
namespace
{

const std::string& cyrillicAlphabet()
{
    static const std::string alphabet =
        encoding::utf8_to_cp1251("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    return alphabet;
}

bool isSpaceByte(char c)
{
    return isspacesymb(static_cast<unsigned char>(c));
}

std::string_view upToNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

// Cuts like a line reader: the bytes after the last separator form an item only when there are any.
std::vector<std::string_view> cut(std::string_view text, char separator)
{
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            items.push_back(text.substr(start));
            break;
        }
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

} // namespace

bool isspacesymb(int c)
{
    return c > 0 && c <= 32;
}

std::string ltrim(std::string_view text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), isSpaceByte);
    return std::string(first, text.end());
}

std::string rtrim(std::string_view text)
{
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpaceByte);
    return std::string(text.begin(), last.base());
}

std::string trim(std::string_view text)
{
    return rtrim(ltrim(text));
}

std::size_t textSize(const std::vector<std::string>& texts)
{
    std::size_t size = 0;
    for (const std::string& text : texts)
        size += text.size();
    return size;
}

bool isContainCyrillic(std::string_view text)
{
    return text.find_first_of(cyrillicAlphabet()) != std::string_view::npos;
}

std::uint32_t countStringOccurences(std::string_view text, std::string_view pattern)
{
    if (pattern.empty())
        return 0;
    std::uint32_t count = 0;
    for (std::size_t pos = text.find(pattern); pos != std::string_view::npos;
         pos = text.find(pattern, pos + pattern.size()))
        ++count;
    return count;
}

bool splitKeyValue(std::string_view text, std::string& key, std::string& value, char separator,
                   bool trimParts)
{
    const std::size_t pos = text.find(separator);
    if (text.empty() || pos == std::string_view::npos)
        return false;
    key.assign(text.substr(0, pos));
    value.assign(text.substr(pos + 1));
    if (trimParts) {
        key = trim(key);
        value = trim(value);
    }
    return true;
}

std::vector<std::string> splitVector(std::string_view text, char separator, bool trimItems, bool unique)
{
    std::vector<std::string> result;
    for (std::string_view item : cut(upToNul(text), separator)) {
        std::string trimmed = trim(item);
        if (trimmed.empty())
            continue;
        std::string stored = trimItems ? std::move(trimmed) : std::string(item);
        if (unique && std::find(result.begin(), result.end(), stored) != result.end())
            continue;
        result.push_back(std::move(stored));
    }
    return result;
}

std::map<std::string, std::string> splitMap(std::string_view text, char separator, bool trimParts)
{
    std::map<std::string, std::string> result;
    for (std::string_view line : cut(upToNul(text), '\n')) {
        std::string key;
        std::string value;
        if (splitKeyValue(line, key, value, separator, trimParts))
            result[key] = value;
    }
    return result;
}

std::string join(const std::vector<std::string>& items, std::string_view separator)
{
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            result.append(separator);
        result.append(items[i]);
    }
    return result;
}

void changeByteOrder(unsigned char* data, std::size_t length)
{
    if (!data)
        return;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        std::swap(data[i], data[i + 1]);
}

bool startWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string addLeadingZero(std::string_view text, std::size_t width)
{
    std::string result(text);
    if (result.size() < width)
        result.insert(0, width - result.size(), '0');
    return result;
}

bool isWindowsXp()
{
    return false;
}

std::string toStringVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
                            std::uint32_t build)
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
           std::to_string(build);
}

} // namespace qs
