/*
 * Pins the exact text of the detector's entries: how addResult appends an entry to a growing
 * string, how a collector's exception becomes the entry's value, and how factText writes a number
 * or an errno.
 */
#include "commands/detector/OpenText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using detector::addResult;

TEST(OpenText, EntryForms)
{
    struct Case {
        const char* name;
        const char* value;
        const char* entry;
    };
    // A value that both starts with { and ends with } goes in unquoted within another pair of
    // braces; "{open" has just one of them and is quoted. An empty name drops the name and its
    // colon.
    const Case cases[] = {
        {"SC_1", "8", "{'SC_1':'8'}"},
        {"SC_4", "", "{'SC_4':''}"},
        {"HDDC_2", "{'INO':'5'}", "{'HDDC_2':{{'INO':'5'}}}"},
        {"X", "{open", "{'X':'{open'}"},
        {"X", "close}", "{'X':'close}'}"},
        {"X", "it's {a}, b", "{'X':'it's {a}, b'}"}, // nothing is escaped
        {"", "{'DNS0':'1.1.1.1'}", "{{'DNS0':'1.1.1.1'}}"},
        {"", "", "{}"},
    };
    for (const Case& c : cases) {
        std::string text;
        addResult(text, c.value, c.name);
        EXPECT_EQ(text, c.entry) << c.name << " " << c.value;
    }
}

TEST(OpenText, EntriesAreJoinedByCommaAndSpace)
{
    std::string text;
    addResult(text, "1", "A");
    addResult(text, "2", "B");
    addResult(text, "", "");
    EXPECT_EQ(text, "{'A':'1'}, {'B':'2'}, {}");
}

TEST(OpenText, ThrowingCollectorGivesPrefixAndMessage)
{
    std::string text;
    addResult(text, [] { return std::string("v"); }, "A", "ERR16_");
    // The exception does not leave addResult, so C is still added after B has failed.
    addResult(text, []() -> std::string { throw std::runtime_error("no home"); }, "B", "ERR16_");
    addResult(text, []() -> std::string { throw std::runtime_error("bad"); }, "C", "");
    EXPECT_EQ(text, "{'A':'v'}, {'B':'ERR16_no home'}, {'C':'bad'}");
}

TEST(OpenText, FactTextIsDecimalOrPrefixAndErrno)
{
    // The first value needs more than 32 bits. A nonzero errno wins over the value: 5 with errno
    // 12 gives ERR1_12.
    EXPECT_EQ(detector::factText(17179869184ull, 0, "ERR1_"), "17179869184");
    EXPECT_EQ(detector::factText(0, 0, "ERR1_"), "0");
    EXPECT_EQ(detector::factText(5, 12, "ERR1_"), "ERR1_12");
}

} // namespace
