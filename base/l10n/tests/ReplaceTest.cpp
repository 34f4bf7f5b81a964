#include "base/l10n/Replace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct ReplaceCase {
    const char* text;
    std::vector<const char*> args;
    const char* expected;
};

class ReplaceTable : public ::testing::TestWithParam<ReplaceCase>
{
};

TEST_P(ReplaceTable, FillsPlaceholdersInOrder)
{
    const ReplaceCase& c = GetParam();
    std::initializer_list<const char*> none{};
    std::string result;
    switch (c.args.size()) {
    case 0:
        result = qs::replaceArgs(c.text, none);
        break;
    case 1:
        result = qs::replace(c.text, c.args[0]);
        break;
    case 2:
        result = qs::replace(c.text, c.args[0], c.args[1]);
        break;
    default:
        result = qs::replace(c.text, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]);
        break;
    }
    EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTable,
    ::testing::Values(ReplaceCase{"file \"%1\" missing", {"a.txt"}, "file \"a.txt\" missing"},
                      ReplaceCase{"%1 and %1", {"x"}, "x and x"},
                      ReplaceCase{"%1 then %2", {"x"}, "x then %2"}, ReplaceCase{"", {"x"}, ""},
                      ReplaceCase{"no placeholder", {"x"}, "no placeholder"},
                      ReplaceCase{"%1 then %2", {nullptr, "y"}, "%1 then y"},
                      // An argument holding a higher placeholder is filled by the later argument.
                      ReplaceCase{"%1 then %2", {"%2", "y"}, "y then y"},
                      // An argument holding its own placeholder must not make the substitution loop.
                      ReplaceCase{"format %1 unknown", {"%1"}, "format %1 unknown"},
                      ReplaceCase{"%1%1", {"<%1>"}, "<%1><%1>"},
                      ReplaceCase{"%1,%2,%3,%4,%5", {"a", "b", "c", "d", "e"}, "a,b,c,d,e"},
                      ReplaceCase{"%1,%2,%3,%4,%5", {"a", nullptr, "c", nullptr, "e"}, "a,%2,c,%4,e"},
                      ReplaceCase{"%1 %2", {}, "%1 %2"}));

TEST(ReplaceAllSubstr, LeavesTextAloneOnNullOrEmptyInput)
{
    std::string text = "abc";
    qs::replaceAllSubstr(&text, "", "x");
    EXPECT_EQ(text, "abc");
    qs::replaceAllSubstr(&text, "b", nullptr);
    EXPECT_EQ(text, "abc");
    qs::replaceAllSubstr(&text, nullptr, "x");
    EXPECT_EQ(text, "abc");
    qs::replaceAllSubstr(nullptr, "b", "x"); // must not crash

    std::string empty;
    qs::replaceAllSubstr(&empty, "b", "x");
    EXPECT_EQ(empty, "");
}

TEST(ReplaceAllSubstr, ReplacesEveryOccurrenceAndEndsWhenReplacementGrowsTheMatch)
{
    std::string text = "a-b-c";
    qs::replaceAllSubstr(&text, "-", "");
    EXPECT_EQ(text, "abc");

    text = "aaa";
    qs::replaceAllSubstr(&text, "a", "aa");
    EXPECT_EQ(text, "aaaaaa");

    text = "x%1y";
    qs::replaceAllSubstr(&text, "%1", "%1%1");
    EXPECT_EQ(text, "x%1%1y");
}

} // namespace
