#include "api/entry/PropertyAccess.h"
#include "api/entry/SystemHost.h"
#include "api/entry/Transmit.h"
#include "api/properties/PropertyCache.h"
#include "api/properties/PropertyQuota.h"
#include "api/sessions/ORVEXSigner.h"
#include "api/testing/ApiTestSupport.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "dialogs/toolkit/WindowBackOff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace
{

using apitest::asTestUser;
constexpr char PAGE[] = "https://ib.bank.example";

JsonAnswer run(std::uint32_t id, nlohmann::json params = nlohmann::json::object(), std::string session = "",
               std::string origin = PAGE)
{
    JsonCommand command;
    command.id = json_api::CommandId(id);
    command.params = std::move(params);
    command.sessionInfo = SessionInfo{std::move(session), std::move(origin)};
    JsonAnswer answer;
    EXPECT_EQ(orvex_signer::transmit(&command, &answer), 0);
    return answer;
}

std::string openSession(nlohmann::json params = nlohmann::json::object())
{
    return run(10, std::move(params)).result.get<std::string>();
}

class Entry : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST(EntryPointers, NullPointersReturn203AndTouchNothing)
{
    JsonCommand command;
    JsonAnswer answer;
    EXPECT_EQ(orvex_signer::transmit(nullptr, &answer), 203);
    EXPECT_EQ(orvex_signer::transmit(&command, nullptr), 203);
    EXPECT_TRUE(answer.result.is_null());
    EXPECT_EQ(answer.error.code(), 0);
}

TEST_F(Entry, VersionUnknownPathAndIdsWithoutHandlers)
{
    asTestUser([] {
        EXPECT_EQ(run(1).result, "2.8.15.3");

        JsonCommand rest;
        rest.path = "/no/such/path";
        JsonAnswer unknown;
        orvex_signer::transmit(&rest, &unknown);
        EXPECT_EQ(unknown.error.code(), 201);
        EXPECT_TRUE(unknown.result.is_null());

        const std::string session = openSession();
        EXPECT_EQ(run(9, {}, session).error.code(), 201);
        EXPECT_EQ(run(15, {}, session).error.code(), 201);
        // The list of CSP containers reaches the provider, which finds no CSP in a test build.
        EXPECT_EQ(run(111, {{"type", 2}}, session).error.code(), 341);
        // The session's own provider answers: nothing is selected in a fresh session.
        EXPECT_EQ(run(108, {}, session).error.code(), 347);
        EXPECT_EQ(run(9, {}, "0123").error.code(), 101);
        EXPECT_EQ(run(15, {}, "0123").error.code(), 101);
    });
}

TEST_F(Entry, GlobalPropertyRoundTripAndUnsetKey)
{
    asTestUser([] {
        const JsonAnswer unset = run(6, {{"key", "never"}});
        EXPECT_EQ(unset.error.code(), 0);
        EXPECT_TRUE(unset.result.is_null());
        const std::string value = "a=b\nsecond \"line\" \\ /";
        EXPECT_EQ(run(7, {{"key", "k"}, {"value", value}}).result, nlohmann::json::object());
        EXPECT_EQ(run(6, {{"key", "k"}}).result, value);
    });
}

TEST_F(Entry, LegacyModeOnlyFromTheBankingOrigin)
{
    asTestUser([] {
        const std::string session = openSession();
        const JsonAnswer refused = run(8, {}, session, PAGE);
        EXPECT_EQ(refused.error.code(), 206);
        EXPECT_EQ(std::string(refused.error.what()),
                  orvex_signer::localization().message("QS-008003", PAGE));
        EXPECT_FALSE(ORVEXSigner::instance->findSession(SessionInfo{session, ""})->isLegacyMode());
        EXPECT_EQ(run(8, {}, "FFFF", orvex_signer::PELMO_ORIGIN).error.code(), 101);
        EXPECT_EQ(run(8, {}, session, orvex_signer::PELMO_ORIGIN).error.code(), 0);
        EXPECT_TRUE(ORVEXSigner::instance->findSession(SessionInfo{session, ""})->isLegacyMode());
    });
}

TEST_F(Entry, SessionOpenModesAndTypeErrors)
{
    asTestUser([] {
        const std::string banking = openSession();
        EXPECT_TRUE(ORVEXSigner::instance->findSession(SessionInfo{banking, ""})->isInternetBankingMode());
        const std::string plain = openSession({{"isPelmo", false}});
        EXPECT_FALSE(ORVEXSigner::instance->findSession(SessionInfo{plain, ""})->isInternetBankingMode());
        EXPECT_EQ(run(10, {{"isPelmo", "yes"}}).error.code(), 200);
        EXPECT_EQ(run(16, {{"isPelmo", true}}, plain).error.code(), 0);
        EXPECT_TRUE(ORVEXSigner::instance->findSession(SessionInfo{plain, ""})->isInternetBankingMode());
        EXPECT_EQ(run(14, {{"cfcSessionId", "00"}}).error.code(), 101);
    });
}

TEST_F(Entry, CrashSummary)
{
    asTestUser([] {
        const std::string logs = orvex_signer::installPath() + "/logs";
        const JsonAnswer missing = run(18);
        EXPECT_EQ(missing.error.code(), 200);
        EXPECT_NE(std::string(missing.error.what()).find(logs), std::string::npos);

        std::filesystem::create_directories(logs);
        EXPECT_EQ(run(18).result, nlohmann::json::parse(R"({"crashCount":0,"lastCrashDate":null})"));
        for (const char* name : {"2023-05-01_101500_crash_host.log", "2024-01-31_235959_crash_vaviravozor.log",
                                 "2025-01-01_000000_server.log", "2026-01-01_crash.txt"})
            testsupport::writeText(logs + "/" + name, "x");
        EXPECT_EQ(run(18).result, nlohmann::json::parse(R"({"crashCount":2,"lastCrashDate":"2024-01-31"})"));
    });
}

TEST_F(Entry, WebPagesCannotReachTheSystemsOwnKeys)
{
    asTestUser([] {
        struct Case {
            std::uint32_t id;
            nlohmann::json params;
        };
        const Case refused[] = {
            {6, {{"key", "qs_commands"}}},
            {6, {{"key", "qs_port_autoselect"}}},
            {7, {{"key", "qs_commands"}, {"value", "[17]"}}},
            {6, {{"key", "qs_windows_held"}}},
            {7, {{"key", "qs_windows_held"}, {"value", "[]"}}},
            {7, {{"key", "doc_is_file@/root@https://other.example"}, {"value", "true"}}},
            {7, {{"key", "ORVEX_SIGNER_ID"}, {"value", "00"}}},
            {12, {{"keys", {"language", "path@/root@https://other.example"}}}},
            {13, {{"properties", {{{"key", "qs_port_autoselect"}, {"value", false}}}}}},
            {13, {{"properties", {{{"key", "x_is_file"}, {"value", "true"}}}}}},
            // the user's language is the control panel's to choose
            {7, {{"key", "qs_language"}, {"value", "en"}}},
            {13, {{"properties", {{{"key", "qs_language"}, {"value", "en"}}}}}},
        };
        for (const Case& c : refused) {
            const JsonAnswer answer = run(c.id, c.params);
            EXPECT_EQ(answer.error.code(), 206) << c.params.dump();
            EXPECT_EQ(std::string(answer.error.what()), orvex_signer::localization().message("QS-008003", PAGE));
            // The control panel keeps full access.
            EXPECT_EQ(run(c.id, c.params, "", orvex_signer::SYSTEM_HOST_NAME).error.code(), 0) << c.params.dump();
        }
        // a page reads it, in the language the panel stored
        EXPECT_EQ(run(12, {{"keys", {"qs_language", "ORVEX_SIGNER_ID"}}}).result.at(0), "en");
    });
}

// A key that smuggles a line feed (or another delimiter of the property file) past the access
// check would write a line of the system's own keys: the panel's queue, the port selection, the
// installation id. Refused for web pages and the control panel alike, and nothing is written.
TEST_F(Entry, PropertyKeysWithTheFilesDelimitersAreRefused)
{
    asTestUser([] {
        const auto file = [] { return client_prop::read(apitest::home() + "/.orvexsigner", true); };
        run(1); // builds the signer object, which stores the installation id
        const auto before = file();
        ASSERT_EQ(before.count(ORVEX_SIGNER_ID), 1u);
        const std::string keys[] = {"~\nqs_port_autoselect",
                                    "~\nqs_commands",
                                    "~\nORVEX_SIGNER_ID",
                                    "~\rx",
                                    "a=b",
                                    std::string("nul\0qs_commands", 16)};
        for (const char* origin : {PAGE, orvex_signer::SYSTEM_HOST_NAME})
            for (const auto& key : keys) {
                EXPECT_EQ(run(7, {{"key", key}, {"value", "false"}}, "", origin).error.code(), 203)
                    << key << origin;
                EXPECT_EQ(
                    run(13,
                        {{"properties", {{{"key", "fine"}, {"value", 1}}, {{"key", key}, {"value", {17}}}}}},
                        "", origin)
                        .error.code(),
                    203)
                    << key << origin;
            }
        EXPECT_EQ(file(), before);
    });
}

TEST_F(Entry, QueuedPanelCommandsRunBeforeAWebPagesCommandOnly)
{
    asTestUser([] {
        const std::string session = openSession();
        const auto queue = [] { return run(12, {{"keys", {"qs_commands"}}}, "", orvex_signer::SYSTEM_HOST_NAME).result; };
        run(13, {{"properties", {{{"key", "qs_commands"}, {"value", {17}}}}}}, "", orvex_signer::SYSTEM_HOST_NAME);
        run(111, {}, session, orvex_signer::SYSTEM_HOST_NAME);
        EXPECT_EQ(queue(), nlohmann::json::parse("[[17]]"));
        run(111, {}, session, PAGE);
        EXPECT_EQ(queue(), nlohmann::json::parse("[[]]"));
    });
}

// The sites whose windows are held back reach the control panel's store once a page's command ends,
// and the panel's queued lift lets them show windows again before the next page's command runs.
TEST_F(Entry, WindowHoldsAreToldToThePanelAndLiftedByIt)
{
    asTestUser([] {
        toolkit::WindowBackOff& backOff = toolkit::windowBackOff();
        backOff.clear();
        const std::string session = openSession();
        const auto held = [] {
            return run(12, {{"keys", {"qs_windows_held"}}}, "", orvex_signer::SYSTEM_HOST_NAME).result.at(0);
        };
        for (int i = 0; i < toolkit::WindowBackOff::HOLD_AFTER; ++i)
            backOff.unanswered("https://www.evil.example", toolkit::WindowBackOff::Clock::now());
        run(111, {}, session, PAGE);
        const nlohmann::json told = held();
        ASSERT_TRUE(told.is_array() && told.size() == 1) << told.dump();
        EXPECT_EQ(told[0].at("site"), "evil.example");
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        EXPECT_GT(told[0].at("until").get<std::int64_t>(), now);
        EXPECT_LE(told[0].at("until").get<std::int64_t>(), now + toolkit::WindowBackOff::FIRST_HOLD.count() + 1);

        run(13, {{"properties", {{{"key", "qs_commands"}, {"value", {17, "liftWindowHolds"}}}}}}, "",
            orvex_signer::SYSTEM_HOST_NAME);
        EXPECT_FALSE(backOff.allows("https://evil.example", toolkit::WindowBackOff::Clock::now()));
        run(111, {}, session, PAGE);
        EXPECT_TRUE(backOff.allows("https://evil.example", toolkit::WindowBackOff::Clock::now()));
        EXPECT_EQ(held(), nlohmann::json::array());
    });
}

TEST_F(Entry, ClearCacheKeepsOnlyTheInstallationIdAndThePanelsQueue)
{
    asTestUser([] {
        const ClientProperties& store = ORVEXSigner::localStorage();
        store.set("other", "1");
        const auto before = testsupport::readBytes(apitest::home() + "/.orvexsigner");
        EXPECT_EQ(orvex_signer::clearCache(), 0);
        EXPECT_EQ(testsupport::readBytes(apitest::home() + "/.orvexsigner"), before);

        store.set(ORVEX_SIGNER_ID, "ABCD");
        EXPECT_EQ(orvex_signer::clearCache(), 1);
        EXPECT_EQ(client_prop::read(store.path(), true), (std::map<std::string, std::string>{{ORVEX_SIGNER_ID, "ABCD"}}));
        // what the panel queued for the request process, and the holds it shows, outlive a cleared cache
        ORVEXSigner::queuePanelCommands(nlohmann::json::array({LIFT_WINDOW_HOLDS}));
        store.set(QS_WINDOWS_HELD, "[]");
        store.set("other", "1");
        EXPECT_EQ(orvex_signer::clearCache(), 1);
        std::vector<std::string> keys;
        for (const auto& [key, value] : client_prop::read(store.path(), true))
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{ORVEX_SIGNER_ID, QS_COMMANDS, QS_WINDOWS_HELD}));
        EXPECT_EQ(store.get(ORVEX_SIGNER_ID), "ABCD");
        EXPECT_EQ(ORVEXSigner::takePanelCommands(), nlohmann::json::array({LIFT_WINDOW_HOLDS}));

        char* id = nullptr;
        EXPECT_EQ(orvex_signer::installId(&id), 1);
        ASSERT_NE(id, nullptr);
        EXPECT_STREQ(id, "ABCD");
        std::free(id);
        store.clear();
        char* untouched = reinterpret_cast<char*>(0x1);
        EXPECT_EQ(orvex_signer::installId(&untouched), 0);
        EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
    });
}

// One origin writing all it can into the property file that every site shares (the attack: 37
// "/properties/set" calls of 2.7 MiB values filled it to 100 MiB): it stops at its own quota, and
// another origin still opens sessions and stores its settings, its requests reading the file only
// when it changed.
TEST_F(Entry, OneOriginFillingThePropertyFileStopsAtItsOwnQuota)
{
    asTestUser([] {
        constexpr char ATTACKER[] = "https://attacker.example";
        const std::string path = apitest::home() + "/.orvexsigner";
        run(1);
        const std::string huge(2'800'000, 'x');
        for (int i = 0; i < 37; ++i)
            ASSERT_EQ(run(13, {{"properties", {{{"key", "big" + std::to_string(i)}, {"value", huge}}}}}, "", ATTACKER)
                          .error.code(),
                      501);
        // values within the value limit, until the quota is reached; through both property commands
        const std::string value(client_prop::MAX_VALUE_SIZE - 64, 'v');
        int stored = 0;
        for (int i = 0; i < 100; ++i) {
            const JsonAnswer answer = i % 2 == 0
                                          ? run(7, {{"key", "k" + std::to_string(i)}, {"value", value}}, "", ATTACKER)
                                          : run(13, {{"properties", {{{"key", "k" + std::to_string(i)}, {"value", value}}}}},
                                                "", ATTACKER);
            if (answer.error.code() == 501)
                break;
            ASSERT_EQ(answer.error.code(), 0);
            ++stored;
        }
        EXPECT_GE(stored, 2);
        EXPECT_LE(std::filesystem::file_size(path), client_prop::SITE_QUOTA + 1024);
        // nor through its sessions' own stores
        const std::string attackerSession = run(10, {}, "", ATTACKER).result.get<std::string>();
        const ORVEXSignerSession& session = *ORVEXSigner::instance->findSession(SessionInfo{attackerSession, ""});
        EXPECT_THROW(session.properties().set("more", value), BasicException);
        EXPECT_LE(std::filesystem::file_size(path), client_prop::SITE_QUOTA + 1024);

        const auto loads = client_prop::fileLoads();
        const std::string bank = openSession({{"root", "/ib"}});
        EXPECT_EQ(run(3, {}, bank).error.code(), 0);
        EXPECT_EQ(run(6, {{"key", "k0"}}).error.code(), 0);
        EXPECT_EQ(client_prop::fileLoads(), loads) << "an unchanged file was read again";
        EXPECT_EQ(run(13, {{"properties", {{{"key", "bank_setting"}, {"value", "on"}}}}}).error.code(), 0);
        EXPECT_EQ(run(12, {{"keys", {"bank_setting"}}}).result.at(0), "on");
        // which origin wrote which key is the system's own
        EXPECT_EQ(run(12, {{"keys", {client_prop::OWNERS_KEY}}}).error.code(), 206);
        EXPECT_EQ(run(7, {{"key", client_prop::OWNERS_KEY}, {"value", "{}"}}).error.code(), 206);
    });
}

// "/session/open" stores nothing of its own, so neither a long root nor a full file can make it fail
// or grow the file; a root longer than any path or URL is refused.
TEST_F(Entry, SessionOpenWritesNothingAndRefusesAnOversizedRoot)
{
    asTestUser([] {
        const std::string path = apitest::home() + "/.orvexsigner";
        run(1);
        const auto before = testsupport::readBytes(path);
        const JsonAnswer refused = run(10, {{"root", std::string(4 << 20, 'r')}});
        EXPECT_EQ(refused.error.code(), 501);
        EXPECT_EQ(std::string(refused.error.what()), orvex_signer::localization().message("QS-002001"));
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(run(10, {{"root", std::string(4096, 'a' + i)}}, "", "https://bank" + std::to_string(i) + ".example")
                          .error.code(),
                      0);
        EXPECT_EQ(testsupport::readBytes(path), before);
    });
}

TEST(JsonAnswerRecord, MoveAssignmentLeavesTheSourcesCode)
{
    JsonAnswer source({{"r", 1}}, BasicException(310, "m", "d"), "info");
    JsonAnswer target;
    target = std::move(source);
    EXPECT_EQ(target.result, (nlohmann::json{{"r", 1}}));
    EXPECT_EQ(target.error.code(), 310);
    EXPECT_STREQ(target.error.what(), "m");
    EXPECT_EQ(target.error.data(), "d");
    EXPECT_EQ(target.addedInfo, "info");
    EXPECT_TRUE(source.result.is_null());
    EXPECT_EQ(source.error.code(), 310);
    EXPECT_STREQ(source.error.what(), "");
    EXPECT_TRUE(source.addedInfo.empty());
}

} // namespace
