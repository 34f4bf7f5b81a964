/*
 * Checks the text buffer behind secure fields: replacing a range, the length limit, and the masked
 * and plain views. The replacement cases are a table run through one parameterised test, and the
 * limit and display have tests of their own.
 */
#include "dialogs/toolkit/SecureFieldStorage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

using toolkit::SecureFieldStorage;

// One edit: count characters from start are removed from before, inserted goes in their place, and
// after is the expected text.
struct ReplaceCase {
    const char* name;
    std::wstring before;
    std::size_t start;
    std::size_t count;
    std::wstring inserted;
    std::wstring after;
};

// GoogleTest finds this by its name and prints the case name in reports instead of the raw bytes
// of the struct.
void PrintTo(const ReplaceCase& c, std::ostream* out)
{
    *out << c.name;
}

class StorageReplace : public ::testing::TestWithParam<ReplaceCase>
{
};

// Each edit is applied exactly, whatever the lengths of the removed and inserted text.
TEST_P(StorageReplace, AppliesTheEditExactly)
{
    const ReplaceCase& c = GetParam();
    SecureFieldStorage storage;
    ASSERT_TRUE(storage.replace(0, 0, c.before));
    ASSERT_TRUE(storage.replace(c.start, c.count, c.inserted));
    EXPECT_EQ(storage.value().view(), c.after);
}

// In longerReplacement one character at index 1 gives way to three, so "1234" becomes "1xyz34". A
// start of 9 in a two-character text counts as the end, where nothing is left to remove.
INSTANTIATE_TEST_SUITE_P(
    Edits, StorageReplace,
    ::testing::Values(ReplaceCase{"insertInMiddle", L"abcd", 2, 0, L"X", L"abXcd"},
                      ReplaceCase{"deleteRange", L"abcdef", 1, 3, L"", L"aef"},
                      ReplaceCase{"sameLengthReplacement", L"1234", 1, 2, L"xy", L"1xy4"},
                      ReplaceCase{"longerReplacement", L"1234", 1, 1, L"xyz", L"1xyz34"},
                      ReplaceCase{"shorterReplacement", L"123456", 0, 4, L"z", L"z56"},
                      ReplaceCase{"cyrillicAndSigns", L"пароль", 6, 0, L"№\\", L"пароль№\\"},
                      ReplaceCase{"startPastTheEndAppends", L"ab", 9, 3, L"c", L"abc"}),
    [](const auto& info) { return info.param.name; });

TEST(SecureFieldStorageTest, RefusesAnEditPastTheLimitWhole)
{
    // The limit applies to the length after the edit: 4 + 2 is refused, 4 - 1 + 2 = 5 fits, and a
    // full field still accepts a replacement of equal length.
    SecureFieldStorage storage(5);
    ASSERT_TRUE(storage.replace(0, 0, L"abcd"));
    EXPECT_FALSE(storage.replace(4, 0, L"ef"));
    EXPECT_EQ(storage.value().view(), L"abcd");
    EXPECT_TRUE(storage.replace(1, 1, L"XY"));
    EXPECT_EQ(storage.value().view(), L"aXYcd");
    EXPECT_FALSE(storage.replace(5, 0, L"!"));
    EXPECT_TRUE(storage.replace(0, 5, L"12345"));
}

TEST(SecureFieldStorageTest, ShowsMasksOrTheTextItself)
{
    SecureFieldStorage storage;
    storage.replace(0, 0, L"aЖ№");
    // One mask per character, not per UTF-8 byte: the three characters take one, two and three
    // bytes.
    EXPECT_EQ(storage.shown(true), "\u25CF\u25CF\u25CF");
    EXPECT_EQ(storage.shown(false), "a\u0416\u2116");
    storage.clear();
    EXPECT_EQ(storage.shown(true), "");
    EXPECT_EQ(storage.size(), 0u);
}

} // namespace
