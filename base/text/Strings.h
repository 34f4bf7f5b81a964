#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the whole system. White space is any byte from 0x01 to 0x20.
namespace qs
{

bool isspacesymb(int c);

std::string ltrim(std::string_view text);
std::string rtrim(std::string_view text);
std::string trim(std::string_view text);

std::size_t textSize(const std::vector<std::string>& texts);
// True when any byte is a Windows-1251 Cyrillic letter (0xA8, 0xB8, 0xC0-0xFF).
bool isContainCyrillic(std::string_view text);
// Non-overlapping occurrences counted from the left; an empty pattern counts 0.
std::uint32_t countStringOccurences(std::string_view text, std::string_view pattern);

// Splits at the first separator; false (key and value untouched) for an empty text or one without it.
bool splitKeyValue(std::string_view text, std::string& key, std::string& value, char separator,
                   bool trimParts);
// Items between separators; blank items are dropped, trimmed when asked, duplicates dropped when unique.
// Reads the text up to its first NUL byte.
std::vector<std::string> splitVector(std::string_view text, char separator, bool trimItems, bool unique);
// "key<separator>value" lines (cut at line feeds); a later key replaces an earlier one. Reads up to the first
// NUL.
std::map<std::string, std::string> splitMap(std::string_view text, char separator, bool trimParts);

std::string join(const std::vector<std::string>& items, std::string_view separator);

// Swaps the two bytes of every 16-bit unit; an odd last byte stays.
void changeByteOrder(unsigned char* data, std::size_t length);

bool startWith(std::string_view text, std::string_view prefix);
bool endWith(std::string_view text, std::string_view suffix);
std::string addLeadingZero(std::string_view text, std::size_t width);

bool isWindowsXp();

// "2.1.0.17"
std::string toStringVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
                            std::uint32_t build);

// Replaces the first occurrence of pattern by replacement. False when a pointer is null, the pattern or the
// text is empty, or the pattern does not occur.
template <typename StringT, typename CharT>
bool replaceSubstr(StringT* text, const CharT* pattern, const CharT* replacement)
{
    if (!text || !pattern || !replacement || text->empty())
        return false;
    const std::basic_string_view<CharT> from(pattern);
    if (from.empty())
        return false;
    const auto pos = text->find(from);
    if (pos == StringT::npos)
        return false;
    text->replace(pos, from.size(), replacement);
    return true;
}

} // namespace qs
