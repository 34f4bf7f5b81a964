#include "base/text/Encoding.h"

#include <unordered_map>

namespace encoding
{
namespace
{

// Emitted for a byte that starts no sequence (stray continuation byte, lead byte of a 4-byte form).
constexpr wchar_t UNDECODABLE = 0xFFFD;

const std::unordered_map<std::uint32_t, char>& unicodeToCp1251()
{
    static const std::unordered_map<std::uint32_t, char> reverse = [] {
        std::unordered_map<std::uint32_t, char> map;
        for (std::size_t i = 0; i < CP1251_UNICODE.size(); ++i)
            map.emplace(CP1251_UNICODE[i], static_cast<char>(0x80 + i));
        return map;
    }();
    return reverse;
}

unsigned char byteAt(std::string_view text, std::size_t i)
{
    return static_cast<unsigned char>(text[i]);
}

// Shifts Cyrillic letters between the two code pages up to the first NUL byte.
std::string shiftLetters(std::string_view text, bool fromCp866)
{
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            break;
        if (fromCp866) {
            if (b >= 0x80 && b <= 0xAF)
                c = static_cast<char>(b + 0x40);
            else if (b >= 0xE0 && b <= 0xEF)
                c = static_cast<char>(b + 0x10);
        } else {
            if (b >= 0xC0 && b <= 0xEF)
                c = static_cast<char>(b - 0x40);
            else if (b >= 0xF0)
                c = static_cast<char>(b - 0x10);
        }
    }
    return out;
}

} // namespace

std::string utf16_to_utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto v = static_cast<std::uint32_t>(wc);
        if (v <= 0x7F) {
            out.push_back(static_cast<char>(v));
        } else if (v <= 0x7FF) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v <= 0xFFFF) {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
    }
    return out;
}

std::wstring utf8_to_utf16(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = byteAt(text, i);
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
        } else if ((b & 0xE0) == 0xC0) {
            std::uint32_t v = (b & 0x1Fu) << 6;
            if (i + 1 < n)
                v |= byteAt(text, i + 1) & 0x3Fu;
            out.push_back(static_cast<wchar_t>(v));
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            std::uint32_t v = (b & 0x0Fu) << 12;
            if (i + 1 < n)
                v |= (byteAt(text, i + 1) & 0x3Fu) << 6;
            if (i + 2 < n)
                v |= byteAt(text, i + 2) & 0x3Fu;
            out.push_back(static_cast<wchar_t>(v));
            i += 3;
        } else {
            out.push_back(UNDECODABLE);
            ++i;
        }
    }
    return out;
}

std::wstring cp1251_to_utf16(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(static_cast<wchar_t>(b < 0x80 ? b : CP1251_UNICODE[b - 0x80]));
    }
    return out;
}

std::string utf16_to_cp1251(std::wstring_view text)
{
    const auto& reverse = unicodeToCp1251();
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto v = static_cast<std::uint32_t>(wc);
        if (auto it = reverse.find(v); it != reverse.end())
            out.push_back(it->second);
        else
            out.push_back(v <= 0x7F ? static_cast<char>(v) : '?');
    }
    return out;
}

std::string utf8_to_cp1251(std::string_view text)
{
    return utf16_to_cp1251(utf8_to_utf16(text));
}

std::string cp1251_to_utf8(std::string_view text)
{
    return utf16_to_utf8(cp1251_to_utf16(text));
}

std::string utf8_to_sys(std::string_view text)
{
    return std::string(text);
}

std::string sys_to_utf8(std::string_view text)
{
    return std::string(text);
}

std::string utf16_to_sys(std::wstring_view text)
{
    return utf16_to_utf8(text);
}

std::wstring sys_to_utf16(std::string_view text)
{
    return utf8_to_utf16(text);
}

std::string cp866_to_cp1251(std::string_view text)
{
    return shiftLetters(text, true);
}

std::string cp1251_to_cp866(std::string_view text)
{
    return shiftLetters(text, false);
}

std::string cp866_to_utf8(std::string_view text)
{
    return cp1251_to_utf8(cp866_to_cp1251(text));
}

std::string utf8_to_cp866(std::string_view text)
{
    return cp1251_to_cp866(utf8_to_cp1251(text));
}

bool isValidUTF8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = byteAt(text, i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b < 0xC0 || b > 0xDF || i + 1 >= text.size())
            return false;
        const unsigned char next = byteAt(text, i + 1);
        if (next < 0x80 || next > 0xBF)
            return false;
        i += 2;
    }
    return true;
}

bool isWellFormedUTF8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80; // the range of the byte after the lead, which rules out long forms
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        if (text.size() - i < length)
            return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

std::string utf8_or_cp1251_to_utf8(std::string_view text)
{
    if (isWellFormedUTF8(text))
        return std::string(text);
    return cp1251_to_utf8(text);
}

} // namespace encoding
