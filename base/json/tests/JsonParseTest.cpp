#include "base/json/JsonParse.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// levels of the given brackets around a zero, e.g. nested(2, "[", "]") = "[[0]]"
std::string nested(std::size_t levels, const std::string& open, const std::string& close)
{
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += open;
    text += "0";
    for (std::size_t i = 0; i < levels; ++i)
        text += close;
    return text;
}

struct DepthCase {
    const char* name;
    std::string text;
    bool accepted;
};

TEST(JsonParseTest, NestingUpToTheLimitIsReadAndDeeperIsRefused)
{
    const std::size_t limit = json_text::MAX_DEPTH;
    const DepthCase cases[] = {
        {"arrays at the limit", nested(limit, "[", "]"), true},
        {"arrays one deeper", nested(limit + 1, "[", "]"), false},
        {"objects at the limit", nested(limit, R"({"a":)", "}"), true},
        {"objects one deeper", nested(limit + 1, R"({"a":)", "}"), false},
        {"arrays in an object at the limit", "{\"params\":" + nested(limit - 1, "[", "]") + "}", true},
        {"arrays in an object one deeper", "{\"params\":" + nested(limit, "[", "]") + "}", false},
        {"empty containers at the limit", nested(limit - 1, "[", "]").replace(limit - 1, 1, "{}"), true},
        {"empty container one deeper", nested(limit, "[", "]").replace(limit, 1, "[]"), false},
        {"200000 arrays (the request that overflowed the stack)", nested(200000, "[", "]"), false},
        {"200000 unclosed arrays", std::string(200000, '['), false},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW((void)json_text::parse(c.text));
            EXPECT_FALSE(json_text::parseOrDiscarded(c.text).is_discarded());
        } else {
            EXPECT_THROW((void)json_text::parse(c.text), json_text::TooDeeplyNested);
            EXPECT_TRUE(json_text::parseOrDiscarded(c.text).is_discarded());
        }
    }
}

TEST(JsonParseTest, OtherTextKeepsTheLibrarysAnswer)
{
    EXPECT_EQ(json_text::parse(R"({"a":[1,"x",null,{"b":true}]})"),
              nlohmann::json::parse(R"({"a":[1,"x",null,{"b":true}]})"));
    EXPECT_THROW((void)json_text::parse("{\"a\":"), nlohmann::json::parse_error);
    EXPECT_THROW((void)json_text::parse("\"\xFF\""), nlohmann::json::parse_error);
    EXPECT_TRUE(json_text::parseOrDiscarded("not json").is_discarded());
    // brackets inside texts are no nesting
    EXPECT_NO_THROW((void)json_text::parse("\"" + std::string(1000, '[') + "\""));
}

TEST(JsonParseTest, DumpWritesEveryValueAndMarksBytesThatAreNotUtf8)
{
    const nlohmann::json value{{"id", std::string("\xFF\xFF" "ab\xC3")}, {"ok", "Токен"}};
    EXPECT_THROW((void)value.dump(), nlohmann::json::type_error); // what the plain writer does
    EXPECT_EQ(json_text::dump(value), "{\"id\":\"\xEF\xBF\xBD\xEF\xBF\xBD" "ab\xEF\xBF\xBD\",\"ok\":\"Токен\"}");
    EXPECT_EQ(json_text::dump(nlohmann::json{{"a", 1}}), R"({"a":1})");
}

} // namespace
