#include "provider/keys/AliasCompression.h"
#include "base/text/Encoding.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/AliasRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{

// The bytes a new alias may not hold, in the order they are tested.
const std::vector<std::uint8_t> FORBIDDEN = [] {
    std::vector<std::uint8_t> bytes;
    const auto range = [&bytes](int from, int to) {
        for (int b = from; b <= to; ++b)
            bytes.push_back(static_cast<std::uint8_t>(b));
    };
    range(0x01, 0x09);
    range(0x0B, 0x0C);
    range(0x0E, 0x1F);
    range(0x7F, 0x80);
    range(0x85, 0x87);
    range(0x89, 0x8A);
    range(0x8C, 0x90);
    range(0x99, 0x9A);
    range(0x9C, 0xA7);
    range(0xA9, 0xA9);
    range(0xAC, 0xB7);
    range(0xBC, 0xBF);
    return bytes;
}();

std::string encoded(const std::string& utf8)
{
    std::string text = encoding::utf8_to_cp1251(utf8);
    encodeAlias(text);
    return text;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

TEST(AliasCompression, KnownAliases)
{
    EXPECT_EQ(encoding::utf8_to_cp1251("Главный бухгалтер").size(), 17u);
    EXPECT_EQ(encoded("Главный бухгалтер"), bytes({0xC3, 0x7F, 0x20, 0xE1, 0xB7}));
    EXPECT_EQ(encoded("Генеральный директор"), bytes({0xC3, 0xBC, 0x20, 0xE4, 0xB6}));
    EXPECT_EQ(encoded("ооо"), bytes({0xBD, 0xEE}));
    // The three-letter group is coded before the two-letter groups inside it are tried.
    EXPECT_EQ(encoded("ств"), bytes({0x09}));
    EXPECT_EQ(encoded("Key 1"), "Key 1");
}

TEST(AliasCompression, ForbiddenBytesAreExactlyTheDictionaryCodes)
{
    ASSERT_EQ(FORBIDDEN.size(), 72u);
    EXPECT_EQ(aliasDictionaryCodes(), FORBIDDEN);
}

TEST(AliasCompression, EveryCodeAndControlByteIsRefusedAndEveryOtherByteAccepted)
{
    // Beside the dictionary's codes, the control bytes its table leaves out: a line break in an alias
    // would show as lines of their own in every window that names the key.
    std::vector<std::uint8_t> refused = FORBIDDEN;
    refused.insert(refused.end(), {0x00, 0x0A, 0x0D});
    for (int b = 0; b < 256; ++b) {
        const std::string alias = encoding::cp1251_to_utf8(std::string("a") + static_cast<char>(b) + "b");
        const bool forbidden = std::find(refused.begin(), refused.end(), b) != refused.end();
        // 0x98 has no character in Windows-1251 and reads as the control U+0098: refused as "?".
        const char reported = b == 0x98 ? '?' : static_cast<char>(b);
        if (forbidden || b == 0x98) {
            try {
                checkAliasBytes(alias);
                ADD_FAILURE() << "byte " << b << " accepted";
            } catch (const InvalidKeyAlias& e) {
                EXPECT_EQ(e.symbol(), reported) << "byte " << b;
            }
        } else {
            EXPECT_NO_THROW(checkAliasBytes(alias)) << "byte " << b;
        }
    }
    // The first forbidden byte in table order is the one reported, wherever it stands.
    try {
        checkAliasBytes(encoding::cp1251_to_utf8(bytes({'x', 0xA0, 0x09})));
        ADD_FAILURE();
    } catch (const InvalidKeyAlias& e) {
        EXPECT_EQ(e.symbol(), '\t');
    }
    EXPECT_THROW(checkAliasBytes(""), EmptyKeyAlias);
}

// A bidirectional control reorders a name in a window ("invoice<RLO>gpj.exe" shows as "invoiceexe.jpg"):
// no alias holds one, whatever Windows-1251 would make of it.
TEST(AliasCompression, DirectionControlsAreRefused)
{
    for (const char* alias : {"invoice\u202Egpj.exe", "a\u2066b", "a\u200Fb", "a\u061Cb", "a\u0085b"}) {
        try {
            checkAliasBytes(alias);
            ADD_FAILURE() << alias;
        } catch (const InvalidKeyAlias& e) {
            EXPECT_EQ(e.symbol(), '?') << alias;
        }
    }
    EXPECT_NO_THROW(checkAliasBytes("\u041A\u043B\u044E\u0447 \u20AC"));
}

TEST(AliasCompression, WindowsPageSideFollowsTheSystemTable)
{
    // 0x98 is unassigned in Windows-1251; the system's table maps it to U+0098 and back.
    EXPECT_EQ(encoding::cp1251_to_utf8("\x98"), "\xC2\x98");
    EXPECT_EQ(encoding::utf8_to_cp1251("\xC2\x98"), "\x98");
    EXPECT_EQ(encoding::cp1251_to_utf8("\xB8\xA8"), "ёЁ");
}

TEST(AliasCompression, RandomAllowedAliasesRoundTrip)
{
    std::vector<char> alphabet;
    for (int b = 0x01; b < 256; ++b)
        if (std::find(FORBIDDEN.begin(), FORBIDDEN.end(), b) == FORBIDDEN.end())
            alphabet.push_back(static_cast<char>(b));
    // Letters dominate so that the dictionary's groups occur often.
    for (int b = 0xE0; b <= 0xFF; ++b)
        for (int repeat = 0; repeat < 6; ++repeat)
            alphabet.push_back(static_cast<char>(b));
    std::mt19937 random(20);
    for (int round = 0; round < 2000; ++round) {
        std::string alias;
        const auto length = 1 + random() % 40;
        for (unsigned i = 0; i < length; ++i)
            alias.push_back(alphabet[random() % alphabet.size()]);
        std::string text = alias;
        encodeAlias(text);
        EXPECT_LE(text.size(), alias.size());
        decodeAlias(text);
        ASSERT_EQ(text, alias) << "round " << round;
        ASSERT_EQ(encoding::utf8_to_cp1251(encoding::cp1251_to_utf8(alias)), alias);
    }
}

} // namespace
