#include "base/text/Strings.h"
#include "base/text/LocalInfo.h"
#include "base/text/SecureZero.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{

TEST(Trim, WhiteSpaceIsBytesOneToThirtyTwo)
{
    EXPECT_EQ(qs::trim("\t a b\r\n"), "a b");
    EXPECT_EQ(qs::trim("\x01\x78\x7F"), "\x78\x7F");
    EXPECT_EQ(qs::trim("\xA0x\xA0"), "\xA0x\xA0");
    EXPECT_EQ(qs::trim("\0x\0"s), "\0x\0"s);
    EXPECT_EQ(qs::ltrim("  a  "), "a  ");
    EXPECT_EQ(qs::rtrim("  a  "), "  a");
    EXPECT_EQ(qs::trim(" \t\n "), "");
    EXPECT_TRUE(qs::isspacesymb(' '));
    EXPECT_TRUE(qs::isspacesymb(1));
    EXPECT_FALSE(qs::isspacesymb(0));
    EXPECT_FALSE(qs::isspacesymb(33));
    EXPECT_FALSE(qs::isspacesymb(-32));
}

struct SplitCase {
    std::string text;
    bool trim;
    bool unique;
    std::vector<std::string> expected;
};

TEST(SplitVector, Table)
{
    const SplitCase cases[] = {
        {"a, b,,a ,", true, false, {"a", "b", "a"}},
        {"a, b,,a ,", true, true, {"a", "b"}},
        {"a, b,,a ,", false, false, {"a", " b", "a "}},
        {"a, b,,a , a", false, true, {"a", " b", "a ", " a"}},
        {"", true, false, {}},
        {",,,", true, false, {}},
        {" , ", false, false, {}},
        {"x,y\0,z"s, true, false, {"x", "y"}},
        {"single", false, false, {"single"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qs::splitVector(c.text, ',', c.trim, c.unique), c.expected) << c.text;
}

TEST(SplitMap, LaterKeysWinAndLinesWithoutSeparatorAreSkipped)
{
    const std::map<std::string, std::string> expected{{"", "3"}, {"a", "4"}, {"b", "2"}};
    EXPECT_EQ(qs::splitMap("a=1\nb = 2\n=3\nc\na=4", '=', true), expected);

    const std::map<std::string, std::string> untrimmed{{"k", "v\r"}, {"x ", " y"}};
    EXPECT_EQ(qs::splitMap("k=v\r\nx = y\n\n", '=', false), untrimmed);
}

TEST(SplitKeyValue, FirstSeparatorSplits)
{
    std::string key = "old";
    std::string value = "old";
    EXPECT_FALSE(qs::splitKeyValue("novalue", key, value, '=', true));
    EXPECT_FALSE(qs::splitKeyValue("", key, value, '=', true));
    EXPECT_EQ(key, "old");
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(qs::splitKeyValue("k=v=w", key, value, '=', false));
    EXPECT_EQ(key, "k");
    EXPECT_EQ(value, "v=w");
    EXPECT_TRUE(qs::splitKeyValue(" k = ", key, value, '=', true));
    EXPECT_EQ(key, "k");
    EXPECT_EQ(value, "");
}

TEST(CountStringOccurences, NonOverlapping)
{
    EXPECT_EQ(qs::countStringOccurences("aaaa", "aa"), 2u);
    EXPECT_EQ(qs::countStringOccurences("aaa", "aa"), 1u);
    EXPECT_EQ(qs::countStringOccurences("abc", "d"), 0u);
    EXPECT_EQ(qs::countStringOccurences("ab", "abc"), 0u);
    EXPECT_EQ(qs::countStringOccurences("abc", ""), 0u);
}

TEST(ChangeByteOrder, SwapsEveryPairAndKeepsAnOddLastByte)
{
    std::vector<unsigned char> five{1, 2, 3, 4, 5};
    qs::changeByteOrder(five.data(), five.size());
    EXPECT_EQ(five, (std::vector<unsigned char>{2, 1, 4, 3, 5}));

    std::vector<unsigned char> large(200000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<unsigned char>(i * 7);
    qs::changeByteOrder(large.data(), large.size());
    for (std::size_t i = 0; i < large.size(); i += 2) {
        ASSERT_EQ(large[i], static_cast<unsigned char>((i + 1) * 7)) << i;
        ASSERT_EQ(large[i + 1], static_cast<unsigned char>(i * 7)) << i;
    }
}

TEST(SmallHelpers, Table)
{
    EXPECT_EQ(qs::addLeadingZero("7", 3), "007");
    EXPECT_EQ(qs::addLeadingZero("1234", 3), "1234");
    EXPECT_EQ(qs::join({"a"}, ", "), "a");
    EXPECT_EQ(qs::join({"a", "", "b"}, "/"), "a//b");
    EXPECT_EQ(qs::join({}, "/"), "");
    EXPECT_TRUE(qs::startWith("abc", ""));
    EXPECT_TRUE(qs::startWith("abc", "ab"));
    EXPECT_FALSE(qs::startWith("ab", "abc"));
    EXPECT_TRUE(qs::endWith("abc", ""));
    EXPECT_TRUE(qs::endWith("abc", "bc"));
    EXPECT_FALSE(qs::endWith("c", "abc"));
    EXPECT_EQ(qs::textSize({"ab", "", "cde"}), 5u);
    EXPECT_EQ(qs::toStringVersion(2, 1, 0, 17), "2.1.0.17");
    EXPECT_FALSE(qs::isWindowsXp());
}

TEST(IsContainCyrillic, Windows1251LettersOnly)
{
    EXPECT_FALSE(qs::isContainCyrillic("plain ascii"));
    EXPECT_TRUE(qs::isContainCyrillic("x\xA8"));         // Ё
    EXPECT_TRUE(qs::isContainCyrillic("\xB8"));          // ё
    EXPECT_TRUE(qs::isContainCyrillic("\xC0"));          // А
    EXPECT_TRUE(qs::isContainCyrillic("\xFF"));          // я
    EXPECT_FALSE(qs::isContainCyrillic("\xB9\xBF\x80")); // №, ї, Ђ
}

TEST(ReplaceSubstr, ReplacesOnlyTheFirstOccurrence)
{
    std::string text = "a%1b%1";
    EXPECT_TRUE(qs::replaceSubstr(&text, "%1", "X"));
    EXPECT_EQ(text, "aXb%1");
    EXPECT_TRUE(qs::replaceSubstr(&text, "%1", "%1%1"));
    EXPECT_EQ(text, "aXb%1%1");
    EXPECT_FALSE(qs::replaceSubstr(&text, "zz", "X"));
    EXPECT_FALSE(qs::replaceSubstr(&text, "", "X"));
    EXPECT_FALSE(qs::replaceSubstr(&text, static_cast<const char*>(nullptr), "X"));
    EXPECT_FALSE(qs::replaceSubstr(static_cast<std::string*>(nullptr), "a", "X"));
    std::string empty;
    EXPECT_FALSE(qs::replaceSubstr(&empty, "a", "X"));
    EXPECT_EQ(text, "aXb%1%1");
}

TEST(SecureZero, ClearsBytesAndKeepsStorage)
{
    std::vector<std::uint8_t> secret{1, 2, 3, 4};
    const std::uint8_t* storage = secret.data();
    const std::size_t capacity = secret.capacity();
    qs::secureZero(&secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.capacity(), capacity);
    EXPECT_EQ(secret.data(), storage);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(storage[i], 0) << i;

    unsigned char raw[3] = {9, 9, 9};
    qs::secureZero(raw, 2);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0);
    EXPECT_EQ(raw[2], 9);
    qs::secureZero(raw, 0);
    EXPECT_EQ(raw[2], 9);
}

TEST(LocalInfo, UserNameMatchesPasswordDatabase)
{
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(qs::userName(), entry->pw_name);
}

TEST(LocalInfo, CurrentTimeFormatsLocalTime)
{
    const std::string stamp = qs::currentTime("%Y-%m-%d_%H%M%S_");
    ASSERT_EQ(stamp.size(), 18u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], '_');
    EXPECT_EQ(stamp.back(), '_');
    EXPECT_EQ(qs::currentTime("lit\0%Y"s), "lit");
    EXPECT_EQ(qs::currentTime(std::string(300, 'x')), "");
}

} // namespace
