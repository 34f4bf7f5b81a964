#include "base/text/ShownText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace shown_text
{
namespace
{

void appendEscaped(std::string& out, std::uint32_t codePoint)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(codePoint));
    out += buffer;
}

bool isHiddenFormatting(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 sequence at text[at] and its code point; 0 when the bytes are no UTF-8.
std::size_t decode(std::string_view text, std::size_t at, std::uint32_t& codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < SMALLEST[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string shownText(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = decode(text, at, codePoint);
        if (length == 0) {
            appendEscaped(out, 0xFFFD);
            ++at;
            continue;
        }
        if (isHiddenFormatting(codePoint))
            appendEscaped(out, codePoint);
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string middleShortened(std::string_view text, std::size_t maxCharacters, std::size_t headCharacters)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            starts.push_back(at);
    if (starts.size() <= maxCharacters)
        return std::string(text);
    if (maxCharacters == 0)
        return {};
    const std::size_t head = std::min(headCharacters, maxCharacters - 1);
    const std::size_t tail = maxCharacters - head - 1;
    const std::size_t headEnd = starts[head];
    const std::size_t tailStart = tail == 0 ? text.size() : starts[starts.size() - tail];
    return std::string(text.substr(0, headEnd)) + "\u2026" + std::string(text.substr(tailStart));
}

} // namespace shown_text
