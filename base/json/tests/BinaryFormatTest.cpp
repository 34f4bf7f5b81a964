#include "base/json/BinaryFormat.h"
#include "base/l10n/SignerTexts.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

namespace
{

class BinaryFormat : public ::testing::Test
{
  protected:
    void SetUp() override { orvex_signer::localization().setLanguage(Language::EN); }
    void TearDown() override { orvex_signer::localization().setLanguage(Language::RU); }
};

TEST_F(BinaryFormat, DispatchesByFormatName)
{
    const Bytes bytes{0xFB, 0xFF};
    const std::pair<const char*, const char*> formats[] = {
        {"hex", "FBFF"}, {"base64", "+/8="}, {"base64UrlSafe", "-_8="}};
    for (const auto& [format, text] : formats) {
        EXPECT_EQ(conv::binary_to_format(bytes, format), text);
        EXPECT_EQ(conv::format_to_binary(text, format), bytes);
    }
    EXPECT_EQ(conv::format_to_binary("fbff", "hex"), bytes);
}

TEST_F(BinaryFormat, UnknownNamesFailOnlyForNonEmptyData)
{
    EXPECT_EQ(conv::binary_to_format({}, "nope"), "");
    EXPECT_EQ(conv::format_to_binary("", "nope"), Bytes{});
    for (const char* name : {"HEX", "Base64", "base64urlsafe", "", "nope"}) {
        try {
            conv::binary_to_format(Bytes{1}, name);
            FAIL() << name;
        } catch (const InvalidFormat& e) {
            EXPECT_EQ(e.code(), 204);
            EXPECT_EQ(std::string(e.what()), std::string("Incorrect format: ") + name);
            EXPECT_EQ(e.data(), "");
        }
        EXPECT_THROW(conv::format_to_binary("00", name), InvalidFormat) << name;
    }
    // A format name holding its own placeholder must not hang the message substitution.
    try {
        conv::format_to_binary("00", "%1");
        FAIL();
    } catch (const InvalidFormat& e) {
        EXPECT_STREQ(e.what(), "Incorrect format: %1");
    }
}

TEST_F(BinaryFormat, LargeHexTakesTheParallelPathWithTheSameResult)
{
    Bytes bytes(1048577);
    std::mt19937 generator(3);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    const std::string text = conv::binary_to_format(bytes, "hex");
    ASSERT_EQ(text.size(), 2 * bytes.size());
    EXPECT_EQ(conv::format_to_binary(text, "hex"), bytes);
    std::string bad = text;
    bad[bad.size() / 2] = 'z';
    EXPECT_THROW(conv::format_to_binary(bad, "hex"), std::invalid_argument);
}

TEST_F(BinaryFormat, JsonMemberDecoding)
{
    const json hexObject = {{"data", "0A0B"}, {"format", "hex"}};
    EXPECT_EQ(conv::json_to_binary(hexObject, "data", "base64", false), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(conv::json_to_binary(json{{"data", "Zm9v"}}, "data", "base64", false), (Bytes{'f', 'o', 'o'}));

    EXPECT_THROW(conv::json_to_binary(json{{"data", ""}}, "data", "hex", false), BasicException);
    try {
        conv::json_to_binary(json{{"data", ""}}, "data", "hex", false);
    } catch (const BasicException& e) {
        EXPECT_EQ(e.code(), 205);
    }
    EXPECT_EQ(conv::json_to_binary(json{{"data", ""}}, "data", "hex", true), Bytes{});
    EXPECT_EQ(conv::json_to_binary(json::object(), "data", "hex", true), Bytes{});
    EXPECT_EQ(conv::json_to_binary(json::array(), "data", "hex", true), Bytes{});

    for (const json& missing : {json::object(), json::array(), json("data")}) {
        try {
            conv::json_to_binary(missing, "data", "hex", false);
            FAIL();
        } catch (const BasicException& e) {
            EXPECT_EQ(e.code(), 203);
        }
    }
    EXPECT_THROW(conv::json_to_binary(json{{"data", json::array({1, 2})}}, "data", "hex", false),
                 json::type_error);
    EXPECT_THROW(conv::json_to_binary(json{{"data", 5}}, "data", "hex", false), json::type_error);
    EXPECT_THROW(conv::json_to_binary(json{{"data", nullptr}}, "data", "hex", true), json::type_error);
    EXPECT_THROW(conv::json_to_binary(json{{"data", "00"}, {"format", 1}}, "data", "hex", false),
                 json::type_error);
    EXPECT_THROW(conv::json_to_binary(json{{"data", "00"}, {"format", "HEX"}}, "data", "hex", false),
                 InvalidFormat);
}

TEST_F(BinaryFormat, SerialisesAnyJsonValueCompactly)
{
    const json value = json::parse(R"({"b": [1, 2], "a": "\u0416"})");
    const std::string expected = "{\"a\":\"\xD0\x96\",\"b\":[1,2]}";
    EXPECT_EQ(conv::json_to_binary(value), Bytes(expected.begin(), expected.end()));
}

TEST_F(BinaryFormat, Arrays)
{
    EXPECT_TRUE(conv::json_to_binary_array(json("00"), "hex").empty());
    EXPECT_THROW(conv::json_to_binary_array(json::array({"00", 1}), "hex"), json::type_error);
    const std::vector<Bytes> items{{0x01}, {}, {0xAB, 0xCD}};
    const json array = conv::binary_array_to_json(items, "hex");
    EXPECT_EQ(array, json::array({"01", "", "ABCD"}));
    EXPECT_EQ(conv::json_to_binary_array(array, "hex"), items);
    EXPECT_EQ(conv::binary_array_to_json({}, "hex"), json::array());
}

TEST_F(BinaryFormat, WideTextsBecomeEscapedUtf8)
{
    const json array = conv::vector_wstring_to_json({L"a\"b", std::wstring{wchar_t(0x416), L'\n'}, L""});
    EXPECT_EQ(array, json::array({"a\\\"b", "\xD0\x96\\n", ""}));
}

} // namespace
