#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Byte scanning shared by the quick JSON reader and writer. A request may carry tens of megabytes
// of hexadecimal or Base64 text in one string: these helpers pass over such text eight bytes at a
// time instead of through the JSON library's per-character state machines.
namespace json_scan
{

inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Nonzero when some byte of the word is zero.
constexpr std::uint64_t zeroByte(std::uint64_t word)
{
    return (word - ONES) & ~word & HIGHS;
}

// Nonzero when some byte of the word is below 0x20, is '"' or '\\', or has its high bit set:
// everything that a string may hold only escaped, or that is not plain ASCII.
constexpr std::uint64_t specialByte(std::uint64_t word)
{
    const std::uint64_t belowSpace = (word - ONES * 0x20) & ~word & HIGHS;
    return belowSpace | zeroByte(word ^ (ONES * '"')) | zeroByte(word ^ (ONES * '\\')) | (word & HIGHS);
}

// True for a byte that stands for itself inside a JSON string and is ASCII.
constexpr bool isPlain(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The first byte at or after p (before end) that is not plain.
inline const char* skipPlain(const char* p, const char* end)
{
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (specialByte(word) != 0)
            break;
        p += 8;
    }
    while (p != end && isPlain(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The length of the well-formed UTF-8 sequence (RFC 3629) of two to four bytes at p, 0 when
// there is none: overlong forms, surrogates and code points above U+10FFFF are not well formed.
inline std::size_t utf8Sequence(const char* p, const char* end)
{
    const auto at = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const auto within = [](unsigned char byte, unsigned char low, unsigned char high) {
        return byte >= low && byte <= high;
    };
    const std::size_t available = static_cast<std::size_t>(end - p);
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (within(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (within(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (within(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (available < length || !within(at(1), low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!within(at(i), 0x80, 0xBF))
            return 0;
    return length;
}

} // namespace json_scan
