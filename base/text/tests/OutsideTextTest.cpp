#include "base/text/OutsideText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace std::string_literals;

TEST(OutsideTextTest, IdsThatMayNameAStore)
{
    const std::pair<std::string, bool> cases[] = {
        {"0A1B2C3D", true},
        {"Рутокен 1234", true},
        {"a.b..c", true},
        {"", true}, // whether a store needs an id is its own business
        {std::string(12, '\xFF'), false},  // not UTF-8 (the token serial that broke the listing)
        {"12\0" "34"s, false},             // NUL
        {"../../etc", false},              // path separators
        {"..", false},
        {".", false},
        {"a\\b", false},
        {"tab\there", false},
        {"del\x7F", false},
        {"c1\xC2\x85", false},             // U+0085, a C1 control
        {"\xC0\xAF", false},               // overlong '/'
        {"\xED\xA0\x80", false},           // a surrogate
        {"\xF4\x90\x80\x80", false},       // beyond U+10FFFF
        {"\xE2\x82", false},               // cut short
    };
    for (const auto& [id, acceptable] : cases)
        EXPECT_EQ(outside_text::isAcceptableId(id), acceptable) << testing::PrintToString(id);
}

TEST(OutsideTextTest, TextsBecomeValidUtf8WithoutControlCharacters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Ключ № 1", "Ключ № 1"},
        {"line\r\nbreak\t\0end"s, "linebreakend"},
        {"\x1B[31mred", "[31mred"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82" "x", "\xEF\xBF\xBD\xEF\xBF\xBD" "x"},
        {"c1\xC2\x9Bx", "c1x"},
        {"emoji \xF0\x9F\x94\x91", "emoji \xF0\x9F\x94\x91"},
        {"", ""},
    };
    for (const auto& [text, clean] : cases)
        EXPECT_EQ(outside_text::cleanText(text), clean) << testing::PrintToString(text);
}

} // namespace
