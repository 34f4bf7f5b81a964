#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <optional>
#include <string>

namespace
{

// Converts with glibc's iconv; nothing when iconv refuses the input.
std::optional<std::string> iconvConvert(const char* to, const char* from, const std::string& input)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv_open failed for ") + from + " -> " + to);
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || rc > 0) // refused, or replaced irreversibly
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string wideAsUtf32(std::wstring_view text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(Encoding, Cp1251ToUtf8AgreesWithIconvExceptTheUndefinedByte)
{
    for (int b = 0; b < 256; ++b) {
        const std::string input(1, static_cast<char>(b));
        const std::string ours = encoding::cp1251_to_utf8(input);
        if (b == 0x98) {
            EXPECT_FALSE(iconvConvert("UTF-8", "CP1251", input).has_value());
            EXPECT_EQ(ours, bytes({0xC2, 0x98}));
            continue;
        }
        EXPECT_EQ(ours, iconvConvert("UTF-8", "CP1251", input).value()) << "byte " << b;
        EXPECT_EQ(encoding::utf8_to_cp1251(ours), input) << "byte " << b;
    }
}

TEST(Encoding, Utf8ToCp1251AgreesWithIconvOverTheWholeBmp)
{
    for (std::uint32_t cp = 1; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string utf8 = encoding::utf16_to_utf8(std::wstring(1, static_cast<wchar_t>(cp)));
        const std::string ours = encoding::utf8_to_cp1251(utf8);
        const std::optional<std::string> theirs = iconvConvert("CP1251", "UTF-8", utf8);
        if (cp == 0x98)
            EXPECT_EQ(ours, "\x98");
        else if (theirs)
            EXPECT_EQ(ours, *theirs) << "U+" << std::hex << cp;
        else
            EXPECT_EQ(ours, "?") << "U+" << std::hex << cp;
    }
}

TEST(Encoding, WideAndUtf8AgreeWithIconvOverTheWholeBmp)
{
    std::wstring all;
    for (std::uint32_t cp = 1; cp <= 0xFFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF)
            all.push_back(static_cast<wchar_t>(cp));
    const std::string utf8 = encoding::utf16_to_utf8(all);
    EXPECT_EQ(utf8, iconvConvert("UTF-8", "WCHAR_T", wideAsUtf32(all)).value());
    EXPECT_EQ(encoding::utf8_to_utf16(utf8), all);
    EXPECT_EQ(encoding::sys_to_utf16(utf8), all);
    EXPECT_EQ(encoding::utf16_to_sys(all), utf8);
}

struct WideCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

// Where these conversions deliberately differ from a strict codec.
TEST(Encoding, LenientUtf8RulesOfOurOwn)
{
    const WideCase toUtf8[] = {
        {"above BMP dropped", std::wstring(1, static_cast<wchar_t>(0x1F600)), ""},
        {"surrogates encoded one by one", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
         bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
    };
    for (const auto& c : toUtf8)
        EXPECT_EQ(encoding::utf16_to_utf8(c.wide), c.utf8) << c.name;

    const WideCase fromUtf8[] = {
        {"two-byte", std::wstring(1, wchar_t(0xE9)), bytes({0xC3, 0xA9})},
        {"truncated two-byte", std::wstring(1, wchar_t(0xC0)), bytes({0xC3})},
        {"truncated three-byte", std::wstring(1, wchar_t(0x2100)), bytes({0xE2, 0x84})},
        {"continuation taken whatever it is", std::wstring(1, wchar_t(0xC1)), bytes({0xC3, 0x41})},
        {"stray bytes give one element each", std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD), L'A'},
         bytes({0x80, 0xF0, 0x41})},
    };
    for (const auto& c : fromUtf8)
        EXPECT_EQ(encoding::utf8_to_utf16(c.utf8), c.wide) << c.name;
}

TEST(Encoding, KnownWindows1251Values)
{
    EXPECT_EQ(encoding::cp1251_to_utf8("\xC0"), bytes({0xD0, 0x90}));
    EXPECT_EQ(encoding::cp1251_to_utf8("\xA8"), bytes({0xD0, 0x81}));
    EXPECT_EQ(encoding::cp1251_to_utf8("\x88"), bytes({0xE2, 0x82, 0xAC}));
    EXPECT_EQ(encoding::utf8_to_cp1251(bytes({0xE2, 0x84, 0x96})), "\xB9");
    EXPECT_EQ(encoding::utf8_to_cp1251(bytes({0xE4, 0xB8, 0xAD})), "?");
    EXPECT_EQ(encoding::utf8_to_cp1251("z"), "z");
    EXPECT_EQ(encoding::utf16_to_cp1251(std::wstring{wchar_t(0x1F600), wchar_t(0x4E2D), L'a'}), "??a");
    EXPECT_EQ(encoding::utf8_to_cp866(bytes({0xE4, 0xB8, 0xAD})), "?");
    EXPECT_EQ(encoding::cp1251_to_utf16("\x98\x41"), (std::wstring{wchar_t(0x98), L'A'}));

    std::wstring table;
    for (std::uint16_t v : encoding::CP1251_UNICODE)
        table.push_back(static_cast<wchar_t>(v));
    std::string upper;
    for (int b = 0x80; b < 0x100; ++b)
        upper.push_back(static_cast<char>(b));
    EXPECT_EQ(encoding::utf16_to_cp1251(table), upper);
}

TEST(Encoding, Cp866LettersAgreeWithIconv)
{
    for (int b = 0x80; b < 0x100; ++b) {
        const bool letter = (b <= 0xAF) || (b >= 0xE0 && b <= 0xEF);
        const std::string input(1, static_cast<char>(b));
        const std::string ours = encoding::cp866_to_cp1251(input);
        if (letter) {
            EXPECT_EQ(ours, iconvConvert("CP1251", "CP866", input).value()) << "byte " << b;
            EXPECT_EQ(encoding::cp1251_to_cp866(ours), input);
            EXPECT_EQ(encoding::cp866_to_utf8(input), iconvConvert("UTF-8", "CP866", input).value());
            EXPECT_EQ(encoding::utf8_to_cp866(encoding::cp866_to_utf8(input)), input);
        } else {
            EXPECT_EQ(ours, input) << "byte " << b << " is not a mapped letter";
        }
    }
}

TEST(Encoding, Cp866RulesOfOurOwn)
{
    EXPECT_EQ(encoding::cp866_to_cp1251(bytes({0x80, 0xAF, 0xE0, 0xEF, 0xF0, 0xB0})),
              bytes({0xC0, 0xEF, 0xF0, 0xFF, 0xF0, 0xB0}));
    EXPECT_EQ(encoding::cp1251_to_cp866(bytes({0xC0, 0xFF, 0xA8})), bytes({0x80, 0xEF, 0xA8}));
    EXPECT_EQ(encoding::cp1251_to_cp866(bytes({0xC0, 0x00, 0xC0})), bytes({0x80, 0x00, 0xC0}));
    EXPECT_EQ(encoding::cp866_to_cp1251(bytes({0x80, 0x00, 0x80})), bytes({0xC0, 0x00, 0x80}));
    // Ё has no CP866 counterpart here: it becomes the Windows-1251 byte unchanged.
    EXPECT_EQ(encoding::utf8_to_cp866("Ёж"), bytes({0xA8, 0xA6}));
}

TEST(Encoding, IsValidUtf8AcceptsOnlyAsciiAndTwoByteForms)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {bytes({0xC3, 0xA9}), true},
        {bytes({0xC0, 0x80}), true}, // structural check: overlong form passes
        {bytes({0xC3}), false},
        {bytes({0x41, 0xC3}), false},
        {bytes({0xC3, 0x41}), false},
        {bytes({0xC8, 0xE2, 0xE0, 0xED}), false},
        {bytes({0x80}), false},
        {bytes({0xE2, 0x84, 0x96}), false},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(encoding::isValidUTF8(text), valid) << ::testing::PrintToString(text);
}

TEST(Encoding, SystemEncodingIsUtf8)
{
    EXPECT_EQ(encoding::utf8_to_sys("\xD0\x90x"), "\xD0\x90x");
    EXPECT_EQ(encoding::sys_to_utf8("\xD0\x90x"), "\xD0\x90x");
}

} // namespace
