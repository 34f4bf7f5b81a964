#include "base/text/ShownText.h"

#include <gtest/gtest.h>

namespace
{

TEST(ShownText, ShownTextEscapesWhatHidesOrReordersText)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"/home/u/Обмен", "/home/u/Обмен"},
        {"/a\nb", "/a\\u000Ab"},
        {std::string("/a\0b", 4), "/a\\u0000b"},
        {"/a\u202Etxt.exe", "/a\\u202Etxt.exe"},
        {"/a\u2066b\u200F", "/a\\u2066b\\u200F"},
        {"/a\u0085", "/a\\u0085"},
        {"/a\xff", "/a\\uFFFD"},
        {"/a\xd0", "/a\\uFFFD"},
        {"/a\xc0\xaf", "/a\\uFFFD\\uFFFD"},
        {"/€𝄞", "/€𝄞"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown_text::shownText(c.text), c.shown) << c.shown;
}

} // namespace
