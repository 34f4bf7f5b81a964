// "/environment" through the library's entry point, on the machine's own facts, as the test user.
#include "api/entry/SystemHost.h"
#include "api/entry/Transmit.h"
#include "api/testing/ApiTestSupport.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <filesystem>
#include <regex>

namespace
{

using apitest::asTestUser;
constexpr char PAGE[] = "https://ib.bank.example";

// Sends one request through the library's entry point and returns its answer. The defaults are a
// web page's origin and no session, which is what opening a session needs; other requests from a
// page pass the session they got.
JsonAnswer send(std::string_view path, nlohmann::json params, const std::string& session = "",
                const std::string& origin = PAGE)
{
    JsonCommand command;
    command.path = std::string(path);
    command.params = std::move(params);
    command.sessionInfo = SessionInfo{session, origin};
    JsonAnswer answer;
    orvex_signer::transmit(&command, &answer);
    return answer;
}

std::string openSession()
{
    return send("/session/open", nlohmann::json::object()).result.get<std::string>();
}

void removeMarker()
{
    // The error code overload does not throw on a failed removal, so a marker that is already
    // absent is no problem.
    std::error_code ignored;
    std::filesystem::remove(apitest::home() + "/.orvexsigner.sid", ignored);
}

bool testUserIsInSudoGroup()
{
    // id -nG prints the group names separated by spaces. The pattern asks for a space or an end of
    // the text on both sides, so a group such as sudoers does not match.
    const std::string groups = testsupport::run(std::string("id -nG ") + testsupport::TEST_USER).output;
    return std::regex_search(groups, std::regex("(^|\\s)sudo(\\s|$)"));
}

class EnvironmentRequest : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST_F(EnvironmentRequest, NamesSystemAndFingerprint)
{
    // Looked up before switching to the test user and captured by value, as the expected value of
    // isAdmin.
    const bool admin = testUserIsInSudoGroup();
    asTestUser([admin] {
        // Starts without a marker, so the fingerprint below has to create one.
        removeMarker();
        const std::string session = openSession();
        const JsonAnswer answer = send("/environment", {{"commandIds", {1, 2, 3, 12}}}, session);
        ASSERT_EQ(answer.error.code(), 0) << answer.error.what();
        utsname name{};
        ASSERT_EQ(::uname(&name), 0);
        const nlohmann::json& result = answer.result;
        EXPECT_EQ(result["1"]["compName"], name.nodename);
        EXPECT_EQ(result["1"]["userName"], testsupport::TEST_USER);
        // The address and the MACs differ from machine to machine, so only their presence and type
        // are checked.
        EXPECT_TRUE(result["2"].contains("localIp"));
        EXPECT_TRUE(result["2"]["macs"].is_array());
        EXPECT_EQ(result["3"]["type"], "Linux");
        EXPECT_EQ(result["3"]["version"], name.release);
        EXPECT_EQ(result["3"]["bitness"], 64);
        EXPECT_EQ(result["3"]["isAdmin"], admin);
        ASSERT_EQ(result["12"]["DFP"].size(), 5u);
        for (const auto& digest : result["12"]["DFP"])
            EXPECT_TRUE(std::regex_match(digest.get<std::string>(), std::regex("[0-9A-F]{64}"))) << digest;
        EXPECT_TRUE(answer.addedInfo.empty());
        // A failing ASSERT leaves the lambda before this point; the removal at the start then
        // clears the leftover on the next run.
        removeMarker();
    });
}

TEST_F(EnvironmentRequest, DiskDigestSurvivesAPropertyWrite)
{
    asTestUser([] {
        removeMarker();
        const std::string session = openSession();
        const JsonAnswer first = send("/environment", {{"commandIds", {12}}}, session);
        ASSERT_EQ(first.error.code(), 0) << first.error.what();
        ASSERT_TRUE(std::filesystem::exists(apitest::home() + "/.orvexsigner.sid"));
        // The mask drops the set-id and sticky bits, so the comparison is with mode 0600 exactly.
        EXPECT_EQ(std::filesystem::status(apitest::home() + "/.orvexsigner.sid").permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // A property write between the two fingerprints must not disturb the disk part, which uses
        // the marker's content and inode and not those of the property file.
        const JsonAnswer set =
            send("/properties/set", {{"properties", {{{"key", "colour"}, {"value", "green"}}}}}, session);
        ASSERT_EQ(set.error.code(), 0) << set.error.what();
        const JsonAnswer second = send("/environment", {{"commandIds", {12}}}, session);
        ASSERT_EQ(second.error.code(), 0);
        // Index 1 is the disk part; checked on its own first, so that a failure there can be told
        // from a change in another part.
        EXPECT_EQ(first.result["12"]["DFP"][1], second.result["12"]["DFP"][1]);
        EXPECT_EQ(first.result["12"]["DFP"], second.result["12"]["DFP"]);
        removeMarker();
    });
}

TEST_F(EnvironmentRequest, PagesCannotReadOrWriteTheTokenThePanelCan)
{
    asTestUser([] {
        const std::string session = openSession();
        // Makes sure the token exists, so the 206 answers below mean a refusal and not a missing
        // key.
        ASSERT_EQ(send("/environment", {{"commandIds", {12}}}, session).error.code(), 0);
        EXPECT_EQ(send("/properties/get", {{"keys", {"SWT"}}}, session).error.code(), 206);
        EXPECT_EQ(send("/properties/set", {{"properties", {{{"key", "SWT"}, {"value", "00"}}}}}, session)
                      .error.code(),
                  206);
        // The same read succeeds with the system host as origin, even without a session, so access
        // depends on who asks.
        const std::string panel = orvex_signer::SYSTEM_HOST_NAME;
        EXPECT_EQ(send("/properties/get", {{"keys", {"SWT"}}}, "", panel).error.code(), 0);
        removeMarker();
    });
}

} // namespace
