#include "base/json/JsonCommand.h"
#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nlohmann::json;

namespace
{

struct EnvelopeCase {
    const char* name;
    const char* uri;
    const char* body;
    std::uint16_t error; // 0: the constructor succeeds
    std::uint32_t id;
    const char* path;
    const char* requestId;
    const char* tabId;
    const char* sessionId;
};

class Envelope : public ::testing::TestWithParam<EnvelopeCase>
{
  protected:
    void SetUp() override { orvex_signer::localization().setLanguage(Language::EN); }
    void TearDown() override { orvex_signer::localization().setLanguage(Language::RU); }
};

TEST_P(Envelope, UriAndBodyGiveIdPathOrError)
{
    const EnvelopeCase& c = GetParam();
    if (c.error != 0) {
        try {
            JsonCommand command(c.body, "https://bank.example", c.uri);
            FAIL() << "no error, id " << command.id;
        } catch (const BasicException& e) {
            EXPECT_EQ(e.code(), c.error);
            EXPECT_NE(std::string(e.what()), "");
        }
        return;
    }
    const JsonCommand command(c.body, "https://bank.example", c.uri);
    EXPECT_EQ(command.id, c.id);
    EXPECT_EQ(command.path, c.path);
    EXPECT_EQ(command.requestId, c.requestId);
    EXPECT_EQ(command.tabId, c.tabId);
    EXPECT_EQ(command.sessionInfo.sessionId, c.sessionId);
    EXPECT_EQ(command.sessionInfo.origin, "https://bank.example");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Envelope,
    ::testing::Values(
        EnvelopeCase{"RestOpen", "/v1/session/open", R"({"params": {}})", 0, 10, "/session/open", "", "", ""},
        EnvelopeCase{"RestIgnoresIdAndRequestId", "/v1/session/open",
                     R"({"id": 5, "requestId": "r1", "tabId": "t", "params": {}})", 0, 10, "/session/open",
                     "", "", ""},
        EnvelopeCase{"RestIgnoresMalformedRequestId", "/v1/session/ping", R"({"requestId": 7, "params": {}})",
                     0, 3, "/session/ping", "", "", ""},
        EnvelopeCase{"RestSessionIdRead", "/v1/keys/list", R"({"sessionId": "ABC", "params": {}})", 0, 120,
                     "/keys/list", "", "", "ABC"},
        EnvelopeCase{"RestSessionIdNotString", "/v1/keys/list", R"({"sessionId": 1, "params": {}})", 202, 0,
                     "", "", "", ""},
        EnvelopeCase{"VersionPrefixAlone", "/v1", R"({"params": {}})", 0, 0, "", "", "", ""},
        EnvelopeCase{"UnknownRestPath", "/v1/nothing", R"({"params": {}})", 0, 0, "/nothing", "", "", ""},
        EnvelopeCase{"UpperCasePrefixIsNoRestRequest", "/V1/session/open", R"({"params": {}})", 201, 0, "",
                     "", "", ""},
        EnvelopeCase{"FractionCutOff", "/", R"({"id": 10.9, "params": {}})", 0, 10, "", "", "", ""},
        EnvelopeCase{"NumericWithTexts", "/any",
                     R"({"id": 143, "requestId": "r1", "tabId": "t2", "sessionId": "S", "params": {}})", 0,
                     143, "", "r1", "t2", "S"},
        EnvelopeCase{"LargestNumber", "/", R"({"id": 4294967295, "params": {}})", 0, 4294967295u, "", "", "",
                     ""},
        EnvelopeCase{"IdZeroPasses", "/", R"({"id": 0, "params": {}})", 0, 0, "", "", "", ""},
        EnvelopeCase{"IdAsText", "/", R"({"id": "10", "params": {}})", 201, 0, "", "", "", ""},
        EnvelopeCase{"IdAbsent", "/", R"({"params": {}})", 201, 0, "", "", "", ""},
        EnvelopeCase{"IdNegativeFraction", "/", R"({"id": -1.5, "params": {}})", 201, 0, "", "", "", ""},
        EnvelopeCase{"IdNegative", "/", R"({"id": -1, "params": {}})", 201, 0, "", "", "", ""},
        EnvelopeCase{"IdTooLarge", "/", R"({"id": 1e20, "params": {}})", 201, 0, "", "", "", ""},
        EnvelopeCase{"IdJustTooLarge", "/", R"({"id": 4294967296, "params": {}})", 201, 0, "", "", "", ""},
        EnvelopeCase{"IdHugeUnsigned", "/", R"({"id": 18446744073709551615, "params": {}})", 201, 0, "", "",
                     "", ""},
        EnvelopeCase{"ParamsAbsent", "/", R"({"id": 10})", 203, 0, "", "", "", ""},
        EnvelopeCase{"ParamsArray", "/", R"({"id": 10, "params": []})", 203, 0, "", "", "", ""},
        EnvelopeCase{"RestParamsAbsent", "/v1/session/open", R"({})", 203, 0, "", "", "", ""},
        EnvelopeCase{"SessionIdNull", "/", R"({"id": 10, "params": {}, "sessionId": null})", 202, 0, "", "",
                     "", ""},
        EnvelopeCase{"RequestIdNumber", "/", R"({"id": 10, "params": {}, "requestId": 3})", 202, 0, "", "",
                     "", ""},
        EnvelopeCase{"TabIdObject", "/", R"({"id": 10, "params": {}, "tabId": {}})", 202, 0, "", "", "", ""},
        EnvelopeCase{"EmptyBody", "/", "", 202, 0, "", "", "", ""},
        EnvelopeCase{"SyntaxError", "/", R"({"id": 10,)", 202, 0, "", "", "", ""},
        EnvelopeCase{"BodyNotObject", "/v1/session/open", R"([1, 2])", 201, 0, "", "", "", ""},
        EnvelopeCase{"BodyString", "/", R"("text")", 201, 0, "", "", "", ""},
        EnvelopeCase{"AddedInfoNotObject", "/", R"({"id": 401, "params": {"addedInfo": 5}})", 202, 0, "", "",
                     "", ""},
        EnvelopeCase{"AddedInfoVersionNotString", "/",
                     R"({"id": 401, "params": {"addedInfo": {"1": [1], "2": 1.1}}})", 202, 0, "", "", "",
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeUpdateId, FailsWithoutAKnownPath)
{
    for (const auto& [uri, body] :
         std::vector<std::pair<const char*, const char*>>{{"/v1", R"({"params": {}})"},
                                                          {"/v1/nothing", R"({"params": {}})"},
                                                          {"/", R"({"id": 0, "params": {}})"}}) {
        JsonCommand command(body, "", uri);
        EXPECT_EQ(command.id, json_api::NONE);
        try {
            command.updateId();
            FAIL() << uri;
        } catch (const BasicException& e) {
            EXPECT_EQ(e.code(), 201);
        }
    }
}

TEST(EnvelopeParams, KeptAsGiven)
{
    const JsonCommand command(R"({"id": 6, "params": {"key": "k", "n": [1]}})", "", "/");
    EXPECT_EQ(command.params, json::parse(R"({"key": "k", "n": [1]})"));
    EXPECT_TRUE(command.extCommandIds.empty());
}

TEST(EnvelopeExtendedNumbers, CollectedOnlyForProtocol11)
{
    const JsonCommand current(
        R"({"id": 10, "params": {"x": 1, "addedInfo": {"1": [1, "x", 2, 2.5, -3], "2": "1.1"}}})", "", "/");
    EXPECT_EQ(current.extCommandIds,
              (std::vector<json_api::ExtCommandId>{json_api::ExtCommandId(1), json_api::ExtCommandId(2),
                                                   json_api::ExtCommandId(2)}));
    EXPECT_EQ(current.params, json::parse(R"({"x": 1})"));

    const JsonCommand older(R"({"id": 10, "params": {"addedInfo": {"1": [1, 2], "2": "1.0"}}})", "", "/");
    EXPECT_TRUE(older.extCommandIds.empty());
    EXPECT_EQ(older.params, json::object());

    const JsonCommand noList(R"({"id": 10, "params": {"addedInfo": {"1": 5}}})", "", "/");
    EXPECT_TRUE(noList.extCommandIds.empty());
    EXPECT_EQ(noList.params, json::parse(R"({"addedInfo": {"1": 5}})"));

    const JsonCommand nullInfo(R"({"id": 10, "params": {"addedInfo": null}})", "", "/");
    EXPECT_EQ(nullInfo.params, json::parse(R"({"addedInfo": null})"));

    const JsonCommand rest(R"({"params": {"addedInfo": {"1": [7], "2": "1.1"}}})", "", "/v1/environment");
    EXPECT_EQ(rest.id, 401u);
    EXPECT_EQ(rest.extCommandIds, (std::vector<json_api::ExtCommandId>{json_api::ExtCommandId(7)}));
}

TEST(EnvelopeErrors, MalformedBodyCarriesTheLibraryText)
{
    try {
        JsonCommand command("", "", "/");
        FAIL();
    } catch (const BasicException& e) {
        EXPECT_EQ(e.code(), 202);
        EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
        EXPECT_EQ(e.data(), "");
    }
    try {
        JsonCommand command(R"({"id": 1, "params": {}, "sessionId": null})", "", "/");
        FAIL();
    } catch (const BasicException& e) {
        EXPECT_NE(std::string(e.what()).find("type must be string"), std::string::npos) << e.what();
    }
}

// Nesting far beyond what any command reads, in "params" or around the whole request, is refused while
// the body is parsed: copying such a value later would recurse once per level.
TEST(EnvelopeErrors, DeepNestingIs202)
{
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    for (const auto& [body, uri] : {std::pair{R"({"params":{"list":)" + deep + "}}", "/v1/keystores/list"},
                                    std::pair{R"({"id":10,"params":{},"x":)" + deep + "}", "/"},
                                    std::pair{deep, "/v1/session/open"}}) {
        try {
            JsonCommand command(body, "", uri);
            FAIL() << uri;
        } catch (const BasicException& e) {
            EXPECT_EQ(e.code(), 202) << uri;
            EXPECT_NE(std::string(e.what()).find("nested"), std::string::npos) << e.what();
        }
    }
    const std::string params = R"({"params":{"list":)" + std::string(62, '[') + std::string(62, ']') + "}}";
    EXPECT_EQ(JsonCommand(params, "", "/v1/keystores/list").params["list"].size(), 1u);
}

} // namespace
