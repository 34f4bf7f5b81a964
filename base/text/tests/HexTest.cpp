#include "base/text/Hex.h"
#include "base/l10n/BaseTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace
{

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// RFC 4648, section 10 (BASE16 test vectors).
const std::pair<const char*, const char*> RFC4648_BASE16[] = {
    {"", ""},
    {"f", "66"},
    {"fo", "666F"},
    {"foo", "666F6F"},
    {"foob", "666F6F62"},
    {"fooba", "666F6F6261"},
    {"foobar", "666F6F626172"},
};

TEST(Hex, Rfc4648Vectors)
{
    for (const auto& [plain, hex] : RFC4648_BASE16) {
        EXPECT_EQ(conv::bytes_to_hex(bytesOf(plain)), hex);
        EXPECT_EQ(conv::hex_to_bytes(hex), bytesOf(plain));
        std::string lower = hex;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(conv::hex_to_bytes(lower), bytesOf(plain));
    }
}

TEST(Hex, EveryByteRoundTripsInUpperCase)
{
    Bytes all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<std::uint8_t>(b));
    const std::string text = conv::bytes_to_hex(all);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(conv::hex_to_bytes(text), all);
    EXPECT_EQ(conv::bytes_to_hex(Bytes{0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(conv::hex_to_bytes("0aFf"), (Bytes{0x0A, 0xFF}));
}

TEST(Hex, EveryCharacterIsADigitOnlyWhereItShouldBe)
{
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        for (const std::string& text : {std::string{ch, '1'}, std::string{'1', ch}}) {
            if (expected < 0) {
                EXPECT_THROW(conv::hex_to_bytes(text), std::invalid_argument) << c;
                continue;
            }
            const auto value = static_cast<std::uint8_t>(text[0] == ch ? expected << 4 | 1 : 0x10 | expected);
            EXPECT_EQ(conv::hex_to_bytes(text), Bytes{value}) << c;
        }
    }
}

TEST(Hex, InvalidTextsFailWithTheCatalogueText)
{
    for (const char* bad : {"ABC", "0G", " 0", "0x", "+1", "1-", "\xC0\xC1", "00 "}) {
        EXPECT_THROW(conv::hex_to_bytes(bad), std::invalid_argument) << bad;
    }
    EXPECT_THROW(conv::hex_to_bytes(std::string("0\0", 2)), std::invalid_argument);

    qs::localization().setLanguage(Language::EN);
    try {
        conv::hex_to_bytes("0G");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "String is not hex");
    }
    qs::localization().setLanguage(Language::RU);
    try {
        conv::hex_to_bytes("ABC");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(encoding::cp1251_to_utf8(e.what()), "Строка не является шестнадцатеричной");
    }
}

TEST(IntToHex, Table)
{
    struct Case {
        std::uint64_t value;
        unsigned bytes;
        bool keepZeros;
        const char* expected;
    };
    const Case cases[] = {
        {0x0102, 2, false, "102"},  {0x0102, 2, true, "0102"},
        {0x0A, 4, false, "A"},      {0, 4, false, ""},
        {0xABCD, 2, false, "ABCD"}, {0x00F0000A, 4, false, "F0000A"},
        {0x1234, 1, true, "34"},    {0xFFFFFFFFFFFFFFFF, 8, false, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conv::int_to_hex(c.value, c.bytes, c.keepZeros), c.expected) << c.value;

    EXPECT_EQ(conv::int32_to_hex(0), "00000000");
    EXPECT_EQ(conv::int8_to_hex(0xFF), "FF");
    EXPECT_EQ(conv::int16_to_hex(0x0A), "000A");
    EXPECT_EQ(conv::int64_to_hex(1), "0000000000000001");
}

TEST(BinaryRepr, LinesAndTextColumnLineUp)
{
    EXPECT_EQ(conv::binaryRepr({}), "");
    EXPECT_EQ(conv::binaryRepr(Bytes{0x41, 0x00, 0x42}),
              "00000000:  41 00 42" + std::string(43, ' ') + "A.B");

    Bytes sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(static_cast<std::uint8_t>(0x30 + i));
    const std::string full = conv::binaryRepr(sixteen);
    EXPECT_EQ(full, "00000000:  30 31 32 33 34 35 36 37 - 38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?");

    Bytes seventeen = sixteen;
    seventeen.push_back(0x7F);
    const std::string two = conv::binaryRepr(seventeen);
    EXPECT_EQ(two, full + "\n00000010:  7f" + std::string(49, ' ') + "\x7F");

    // Nine bytes: the " - " separator is there and the text column starts where it does on full lines.
    const std::string nine = conv::binaryRepr(Bytes(9, 0x80));
    EXPECT_EQ(nine.find('.'), full.find('0', 60));
    EXPECT_EQ(nine, "00000000:  80 80 80 80 80 80 80 80 - 80" + std::string(23, ' ') + ".........");
}

} // namespace
