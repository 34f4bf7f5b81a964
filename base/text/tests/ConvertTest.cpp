#include "base/text/Convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace
{

TEST(Convert, StrToBoolAcceptsOnlyTrue)
{
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {" True ", true}, {"\ttrue\n", true}, {"1", false},
        {"yes", false}, {"", false},    {"truex", false}, {"t rue", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(conv::str_to_bool(text), expected) << '"' << text << '"';
}

TEST(Convert, IntegersAndBooleansAsText)
{
    EXPECT_EQ(conv::int_to_str(0), "0");
    EXPECT_EQ(conv::int_to_str(-42), "-42");
    EXPECT_EQ(conv::int_to_str(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(conv::bool_to_str(true), "true");
    EXPECT_EQ(conv::bool_to_str(false), "false");
}

TEST(Convert, BinaryToText)
{
    const std::vector<std::uint8_t> bytes{'a', 0, 0xFF};
    EXPECT_EQ(conv::binary_to_str(bytes), std::string("a\0\xFF", 3));

    const std::vector<std::uint8_t> six{0x41, 0, 0, 0, 0x42, 0};
    EXPECT_EQ(conv::binary_to_wstr(six), L"A");
    const std::vector<std::uint8_t> eight{0x10, 0x04, 0, 0, 0x7A, 0, 0, 0};
    EXPECT_EQ(conv::binary_to_wstr(eight), (std::wstring{wchar_t(0x410), L'z'}));
    EXPECT_EQ(conv::binary_to_wstr({}), L"");
}

} // namespace
