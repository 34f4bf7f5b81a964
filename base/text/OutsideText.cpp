#include "base/text/OutsideText.h"

#include <cstdint>
#include <optional>

namespace outside_text
{
namespace
{

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

struct CodePoint {
    char32_t value;
    std::size_t size;
};

// The code point that starts at the position; nothing for a byte that starts no valid sequence
// (a continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80)
        return CodePoint{first, 1};
    std::size_t size = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        size = 2, value = first & 0x1F, least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        size = 3, value = first & 0x0F, least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        size = 4, value = first & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + size > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return CodePoint{value, size};
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

bool isAcceptableId(std::string_view id)
{
    if (id == "." || id == "..")
        return false;
    for (std::size_t at = 0; at < id.size();) {
        const auto c = decodeAt(id, at);
        if (!c || isControl(c->value) || c->value == U'/' || c->value == U'\\')
            return false;
        at += c->size;
    }
    return true;
}

std::string cleanText(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = decodeAt(text, at);
        if (!c) {
            clean += REPLACEMENT;
            ++at;
            continue;
        }
        if (!isControl(c->value))
            clean.append(text.substr(at, c->size));
        at += c->size;
    }
    return clean;
}

} // namespace outside_text
