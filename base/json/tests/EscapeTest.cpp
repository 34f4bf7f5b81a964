#include "base/json/Escape.h"

#include <gtest/gtest.h>

namespace
{

TEST(Escape, EachCharacterAndItsEscape)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\\", "\\\\"},
        {"/", "\\/"},
        {"\"", "\\\""},
        {"\n", "\\n"},
        {"\t", "\\t"},
        {"\b", "\\b"},
        {"\f", "\\f"},
        {"\r", "\\r"},
        {"plain", "plain"},
        {"\x01\xC0", "\x01\xC0"},
        {"a\nb/c\"", "a\\nb\\/c\\\""},
        {"end\\", "end\\\\"},
    };
    for (const auto& [raw, escaped] : cases) {
        EXPECT_EQ(conv::escape_string(raw), escaped) << raw;
        EXPECT_EQ(conv::unescape_string(escaped), raw) << escaped;
    }
}

TEST(Escape, UnknownEscapesStayAsTheyAre)
{
    EXPECT_EQ(conv::unescape_string("lone\\"), "lone\\");
    EXPECT_EQ(conv::unescape_string("\\u0041"), "\\u0041");
    EXPECT_EQ(conv::unescape_string("\\x\\n"), "\\x\n");
    EXPECT_EQ(conv::unescape_string("\\\\n"), "\\n");
}

} // namespace
