#include "base/json/JsonNumbers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;

namespace
{

TEST(JsonNumbers, MemberAsInt)
{
    const json object = {{"s", " -42abc"}, {"f", 7.9},          {"i", 12},
                         {"b", true},      {"e", "x1"},         {"big", "99999999999"},
                         {"n", nullptr},   {"a", json::array()}};
    EXPECT_EQ(conv::json_to_int(object, "s", 0), -42);
    EXPECT_EQ(conv::json_to_int(object, "f", 0), 7);
    EXPECT_EQ(conv::json_to_int(object, "i", 0), 12);
    EXPECT_EQ(conv::json_to_int(object, "b", 0), 1);
    EXPECT_THROW(conv::json_to_int(object, "e", 0), std::invalid_argument);
    EXPECT_THROW(conv::json_to_int(object, "big", 0), std::out_of_range);
    EXPECT_THROW(conv::json_to_int(object, "n", 0), json::type_error);
    EXPECT_THROW(conv::json_to_int(object, "a", 0), json::type_error);
    EXPECT_THROW(conv::json_to_int(object, "missing", 5), json::out_of_range);
    EXPECT_THROW(conv::json_to_int(json::array(), "s", 0), json::type_error);
}

TEST(JsonNumbers, MemberAsUint64)
{
    const json object = {{"s", "18446744073709551615"}, {"i", 5}, {"e", ""}};
    EXPECT_EQ(conv::json_to_uint64(object, "s", 0), 18446744073709551615ull);
    EXPECT_EQ(conv::json_to_uint64(object, "i", 0), 5u);
    EXPECT_THROW(conv::json_to_uint64(object, "e", 0), std::invalid_argument);
    EXPECT_THROW(conv::json_to_uint64(object, "missing", 0), json::out_of_range);
}

TEST(JsonNumbers, Uint32AsHex)
{
    EXPECT_EQ(conv::uint32_to_hex(0), "0x0");
    EXPECT_EQ(conv::uint32_to_hex(0x1F), "0x1F");
    EXPECT_EQ(conv::uint32_to_hex(0x80000001), "0x80000001");
    EXPECT_EQ(conv::uint32_to_hex(0xFFFFFFFF), "0xFFFFFFFF");
    EXPECT_EQ(conv::uint32_to_hex(0x100), "0x100");
}

} // namespace
