#include "base/system/IpConversion.h"

#include <gtest/gtest.h>

TEST(IpConversionTest, DottedTextAndValue)
{
    EXPECT_EQ(conv::stringToIp("10.0.0.1"), 0x0100000Au);
    EXPECT_EQ(conv::ipToString(0x0100000Au), "10.0.0.1");
    EXPECT_EQ(conv::stringToIp("127.0.0.1"), 0x0100007Fu);
    EXPECT_EQ(conv::ipToString(0), "");

    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 0},
        {"10.0.1", 0},
        {"10.x.0.1", 0},
        {"*", 0},
        {"1.2.3.4.5", 0x04030201u},
        {"1..2.3.4", 0x04030201u},
        {"255.255.255.255", 0xFFFFFFFFu},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(conv::stringToIp(text), value) << text;
}

TEST(IpConversionTest, WideTextDropsTheTerminator)
{
    const std::vector<std::uint8_t> bytes = {'A', 0, 0, 0, 0x16, 0x04, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(detector::convert::binary_to_wstr(bytes), std::wstring(L"A\u0416"));
    EXPECT_THROW(detector::convert::binary_to_wstr({1, 2, 3}), std::length_error);
}
