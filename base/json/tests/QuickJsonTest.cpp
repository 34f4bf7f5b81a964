// The quick reader and writer against the JSON library itself: whatever the reader vouches for must
// be the library's very value (types included), whatever it leaves must reach the library, and the
// writer's text must be the library's text byte for byte.
#include "base/json/JsonParse.h"
#include "base/json/QuickJsonReader.h"
#include "base/json/QuickJsonWriter.h"
#include "base/json/testing/SameJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;

using json_testing::same;

// The library's own outcome for the text, with the depth limit of json_text::parse.
struct Outcome {
    std::optional<json> value;
    std::string error; // what() of the exception, when there was one
};

Outcome libraryOutcome(const std::string& text)
{
    const auto limit = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= json_text::MAX_DEPTH)
            throw json_text::TooDeeplyNested();
        return true;
    };
    try {
        return {json::parse(text, limit), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

Outcome ourOutcome(const std::string& text)
{
    try {
        return {json_text::parse(text), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

// The reader's answer agrees with the library's: the same value, or nothing where the library
// refuses; and json_text::parse keeps the library's outcome, errors word for word.
void expectAgreement(const std::string& text)
{
    const Outcome library = libraryOutcome(text);
    const auto quick = json_text::quickParse(text, json_text::MAX_DEPTH);
    if (quick) {
        ASSERT_TRUE(library.value.has_value()) << "vouched for text the library refuses: " << library.error;
        EXPECT_TRUE(same(*quick, *library.value)) << quick->dump() << " vs " << library.value->dump();
    }
    const Outcome ours = ourOutcome(text);
    EXPECT_EQ(ours.value.has_value(), library.value.has_value());
    if (ours.value && library.value) {
        EXPECT_TRUE(same(*ours.value, *library.value));
    }
    EXPECT_EQ(ours.error, library.error);
}

std::string hexBody(std::size_t bytes)
{
    std::string body = R"({"sessionId":"0123456789ABCDEF0123456789abcdef","params":{"data":")";
    for (std::size_t i = 0; i < bytes; ++i)
        body += "0123456789abcdef"[i % 16];
    return body + "\"}}";
}

struct ReadCase {
    const char* name;
    std::string text;
    bool quick; // the reader itself vouches for it (no fallback to the library)
};

TEST(QuickJsonTest, ReadsWhatPagesSendAsTheLibraryDoes)
{
    const ReadCase cases[] = {
        {"an ordinary request", R"({"params":{"keyId":"K1","pin":"1234"},"sessionId":"S","requestId":"r1"})", true},
        {"all the kinds of values", R"( {"a":[1,-2,3.5,-0,1e3,1E-2,12345678901234567890,-9223372036854775808,true,false,null,{},[]]} )", true},
        {"an integer beyond 64 bits", R"([123456789012345678901234567890])", true},
        {"integers around 18 digits, signed and not",
         R"([0,-0,7,-7,999999999999999999,-999999999999999999,1000000000000000000,-1000000000000000000,18446744073709551615,18446744073709551616,-9223372036854775809])",
         true},
        {"whitespace of every kind", "\t\r\n {\n\"a\"\t:\r[ 1 , 2 ]\n}\n", true},
        {"short escapes", R"(["\"\\\/\b\f\n\r\t"])", true},
        {"unicode escapes of one to three bytes", R"(["\u0041\u00e9\u0416\uFFFF\u0000x"])", true},
        {"a surrogate pair", R"(["\ud83d\ude00"])", true},
        {"Cyrillic and four-byte UTF-8", "[\"Токен \xF0\x9F\x98\x80 \xEF\xBF\xBD\"]", true},
        {"DEL stands for itself", "[\"a\x7F" "b\"]", true},
        {"a repeated name keeps its last value", R"({"a":1,"b":2,"a":{"c":3}})", true},
        {"a bare value", R"("text")", true},
        {"a large hexadecimal body", hexBody(1 << 20), true},
        {"the queue's envelope around a body", json{{"data", hexBody(4096)}, {"origin", "https://bank.example"}, {"port", 51234}}.dump(), true},
        // left to the library, which refuses or reads them in its own way
        {"empty text", "", false},
        {"only whitespace", "  \n", false},
        {"a byte-order mark", "\xEF\xBB\xBF{}", false},
        {"a lone low surrogate", R"(["\udc00"])", false},
        {"a high surrogate without its pair", R"(["\ud800x"])", false},
        {"a high surrogate before a non-surrogate", R"(["\ud800\u0041"])", false},
        {"a bad escape", R"(["\x"])", false},
        {"a short unicode escape", R"(["\u12"])", false},
        {"a control character in a string", "[\"a\x01\"]", false},
        {"an unfinished string", "[\"abc", false},
        {"an overlong UTF-8 form", "[\"\xC0\xAF\"]", false},
        {"an overlong three-byte form", "[\"\xE0\x9F\xBF\"]", false},
        {"an overlong four-byte form", "[\"\xF0\x8F\xBF\xBF\"]", false},
        {"the smallest three- and four-byte forms and U+10FFFF", "[\"\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]", true},
        {"a UTF-8 surrogate", "[\"\xED\xA0\x80\"]", false},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false},
        {"a cut sequence", "[\"\xE0\xA0\"]", false},
        {"a stray continuation byte", "[\"\x80\"]", false},
        {"a leading zero", "[01]", false},
        {"a plus sign", "[+1]", false},
        {"a bare fraction", "[.5]", false},
        {"an empty exponent", "[1e]", false},
        {"a minus alone", "[-]", false},
        {"numbers run together", "[1-2]", false},
        {"a trailing comma in an object", R"({"a":1,})", false},
        {"a trailing comma in an array", "[1,]", false},
        {"a missing colon", R"({"a" 1})", false},
        {"a name that is no string", "{a:1}", false},
        {"a misspelt word", "[tru]", false},
        {"a word run on", "[truex]", false},
        {"text after the value", "{} {}", false},
        {"a zero byte after the value", std::string("{}\0", 3), false},
        {"an unclosed object", R"({"a":1)", false},
        {"single quotes", "['a']", false},
        {"nesting beyond the limit", std::string(json_text::MAX_DEPTH + 1, '[') + std::string(json_text::MAX_DEPTH + 1, ']'), false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text::quickParse(c.text, json_text::MAX_DEPTH).has_value(), c.quick);
        expectAgreement(c.text);
    }
}

TEST(QuickJsonTest, NestingIsVouchedForUpToTheLimitExactly)
{
    for (int levels : {1, json_text::MAX_DEPTH - 1, json_text::MAX_DEPTH, json_text::MAX_DEPTH + 1}) {
        SCOPED_TRACE(levels);
        std::string arrays = std::string(levels, '[') + std::string(levels, ']');
        std::string objects;
        for (int i = 0; i < levels; ++i)
            objects += R"({"a":)";
        objects += "0" + std::string(levels, '}');
        for (const std::string& text : {arrays, objects}) {
            EXPECT_EQ(json_text::quickParse(text, json_text::MAX_DEPTH).has_value(), levels <= json_text::MAX_DEPTH);
            expectAgreement(text);
        }
    }
}

// Texts made of JSON's pieces and of stray bytes, in random order, and well-formed documents with
// one byte changed: most are refused, and the refusals must be the library's.
TEST(QuickJsonTest, RandomTextsGetTheLibrarysOutcome)
{
    const std::vector<std::string> pieces = {
        "{", "}", "[", "]", ":", ",", " ", "\n", "\"", "\"a\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\\"\"",
        "\\", "\\u", "d800", "true", "false", "null", "0", "-1", "1.5e3", "01", "1e", "-", "\xD0\x96", "\xF0\x9F",
        "\x80", "\x01", "\x7F", std::string(1, '\0'), "\"plain text\"", "x"};
    std::mt19937 random(76);
    std::size_t vouched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        SCOPED_TRACE(json(text).dump(-1, ' ', true, json::error_handler_t::replace));
        expectAgreement(text);
        if (json_text::quickParse(text, json_text::MAX_DEPTH))
            ++vouched;
    }
    const std::string document =
        R"({"params":{"data":"0A1b","list":[1,-2.5,true,null,"\u0416\n"],"name":"Токен"},"sessionId":"S"})";
    for (std::size_t at = 0; at < document.size(); ++at) {
        for (int byte : {0x00, 0x0A, 0x22, 0x2C, 0x30, 0x5C, 0x5D, 0x7D, 0x80, 0xD0, 0xFF}) {
            std::string text = document;
            text[at] = static_cast<char>(byte);
            SCOPED_TRACE(json(text).dump(-1, ' ', true, json::error_handler_t::replace));
            expectAgreement(text);
        }
    }
    EXPECT_GT(vouched, 100u); // the fast path is exercised, not only the fallback
}

// The writer's text is the library's for every single character, every escape and every kind of
// value, with both error handlers.
TEST(QuickJsonTest, WritesWhatTheLibraryWrites)
{
    std::vector<json> values;
    for (int byte = 0; byte < 256; ++byte)
        values.emplace_back(std::string("a") + static_cast<char>(byte) + "b");
    const std::string texts[] = {"", "Токен", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xC0\xAF", "\xED\xA0\x80",
                                 "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xE0\xA0\x80\xF4\x8F\xBF\xBF",
                                 "ab\xC3", "\xFF\xFFok", "\xE0\xA0", "tab\there \"quoted\" back\\slash"};
    for (const auto& text : texts) {
        values.emplace_back(text);
        values.push_back(json{{text, text}});
    }
    values.push_back(json{{"data", hexBody(100000)}, {"n", -1}, {"u", 18446744073709551615ULL}, {"f", 0.1},
                          {"list", {nullptr, true, false, 1.5e300, json::object(), json::array()}}});
    values.push_back(json::binary({1, 2, 3}));
    for (const json& value : values) {
        for (const auto handler : {json::error_handler_t::strict, json::error_handler_t::replace,
                                   json::error_handler_t::ignore}) {
            std::string expected, expectedError, got, gotError;
            try {
                expected = value.dump(-1, ' ', false, handler);
            } catch (const std::exception& error) {
                expectedError = error.what();
            }
            try {
                got = json_text::quickDump(value, handler);
            } catch (const std::exception& error) {
                gotError = error.what();
            }
            EXPECT_EQ(got, expected);
            EXPECT_EQ(gotError, expectedError);
        }
    }
    EXPECT_THROW((void)json_text::dumpStrict(json{{"a", "\xFF"}}), json::type_error);
    EXPECT_EQ(json_text::dumpStrict(json{{"a", "Токен"}}), "{\"a\":\"Токен\"}");
}

// The object written with one more member from a view is the library's text of the object that
// holds it, wherever the name falls among the others and whatever the text holds.
TEST(QuickJsonTest, WritesAnObjectWithOneMoreMemberAsTheLibraryWould)
{
    const json request{{"address", 16777343}, {"localAddress", 16777343}, {"localPort", 47873},
                       {"origin", "https://bank.example"}, {"port", 12345}, {"uri", "/v1/digest"}};
    const std::string texts[] = {"", R"({"params":{"data":"0A"}})", "Токен \\ \" \n \x01 \x1F \x7F",
                                 "\xF0\x9F\x98\x80", "bad \xFF byte", "cut \xE0\xA0", hexBody(1 << 16)};
    for (const std::string name : {"data", "aaa", "zzz", "origin", "localPort0"}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(name + " = " + json(text.substr(0, 40)).dump(-1, ' ', true, json::error_handler_t::replace));
            json whole = request;
            whole[name] = text;
            for (const auto handler : {json::error_handler_t::strict, json::error_handler_t::replace}) {
                std::string expected, expectedError, got, gotError;
                try {
                    expected = whole.dump(-1, ' ', false, handler);
                } catch (const std::exception& error) {
                    expectedError = error.what();
                }
                try {
                    got = json_text::quickDumpWith(request, name, text, handler);
                } catch (const std::exception& error) {
                    gotError = error.what();
                }
                EXPECT_EQ(got, expected);
                EXPECT_EQ(gotError, expectedError);
            }
        }
    }
    EXPECT_EQ(json_text::quickDumpWith(json::object(), "data", "x", json::error_handler_t::strict), R"({"data":"x"})");
}

// A large body read and written again, as the queue carries it, is the very text it was.
TEST(QuickJsonTest, LargeBodiesRoundTrip)
{
    const std::string body = hexBody(8 << 20);
    const json envelope{{"data", body}, {"origin", "https://bank.example"}, {"uri", "/v1/digest"}};
    const std::string text = json_text::dumpStrict(envelope);
    EXPECT_EQ(text, envelope.dump());
    const auto read = json_text::quickParse(text, json_text::MAX_DEPTH);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->at("data").get_ref<const std::string&>(), body);
    const auto inner = json_text::quickParse(body, json_text::MAX_DEPTH);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->at("params").at("data").get_ref<const std::string&>().size(), std::size_t{8} << 20);
}

} // namespace
