#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Conversions between UTF-8, wide text (one BMP code point per 32-bit element), Windows-1251 and
// the Cyrillic letters of CP866. None of them fails: what cannot be mapped becomes "?" (single-byte
// targets) or is left out (UTF-8 output of values above U+FFFF).
namespace encoding
{

// Code point of each Windows-1251 byte 0x80 + i. Byte 0x98, left undefined by the code page, maps to
// U+0098 so that all 128 upper bytes round-trip.
inline constexpr std::array<std::uint16_t, 128> CP1251_UNICODE = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
};

std::string utf16_to_utf8(std::wstring_view text);
std::wstring utf8_to_utf16(std::string_view text);

std::wstring cp1251_to_utf16(std::string_view text);
std::string utf16_to_cp1251(std::wstring_view text);
std::string utf8_to_cp1251(std::string_view text);
std::string cp1251_to_utf8(std::string_view text);

// The system encoding of this platform is UTF-8.
std::string utf8_to_sys(std::string_view text);
std::string sys_to_utf8(std::string_view text);
std::string utf16_to_sys(std::wstring_view text);
std::wstring sys_to_utf16(std::string_view text);

// Only the 64 letters А-Я, а-я (without Ё, ё) are mapped; every other byte is kept as it is.
// Conversion stops at the first NUL byte; the bytes after it are copied unchanged.
std::string cp866_to_cp1251(std::string_view text);
std::string cp1251_to_cp866(std::string_view text);
std::string cp866_to_utf8(std::string_view text);
std::string utf8_to_cp866(std::string_view text);

// True when the text holds only ASCII bytes and two-byte sequences (characters up to U+07FF).
bool isValidUTF8(std::string_view text);
// True for well-formed UTF-8 of any character: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isWellFormedUTF8(std::string_view text);
// A text that may be in either encoding (as a CSP keeps names in the bytes they were made with) as
// UTF-8: well-formed UTF-8 stays as it is (Cyrillic in Windows-1251 practically never is: its letters
// are all lead bytes), anything else is read as Windows-1251.
std::string utf8_or_cp1251_to_utf8(std::string_view text);

} // namespace encoding
