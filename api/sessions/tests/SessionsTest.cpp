#include "api/sessions/Clock.h"
#include "api/sessions/ORVEXSigner.h"
#include "api/sessions/ORVEXSignerSession.h"
#include "api/testing/ApiTestSupport.h"
#include "base/archive/ZipLocalization.h"
#include "base/errors/CommandErrors.h"
#include "base/json/Escape.h"
#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "crypto/gost/IcryptoErrors.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/cms/CmsErrors.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/CpTexts.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>
#include <regex>

namespace
{

using apitest::asTestUser;

class Sessions : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

int sessionErrorCode(ORVEXSigner& signer, const std::string& id)
{
    try {
        signer.findSession(SessionInfo{id, "https://bank.example"});
        return 0;
    } catch (const BasicException& error) {
        return error.code();
    }
}

// A session expires after 600 idle seconds, counted from its last use, or from its opening when it was
// never used: an unused one would otherwise hold its memory for ever.
TEST_F(Sessions, IdleSessionFoundAt600SecondsAndGoneAt601)
{
    asTestUser([] {
        std::int64_t now = 1'700'000'000;
        orvex_signer::setSessionClock([&] { return now; });
        ORVEXSigner signer;
        const std::string unused = signer.openSession("", "https://bank.example", true);
        const std::string used = signer.openSession("", "https://bank.example", true);
        now += 100;
        signer.pingSession(SessionInfo{used, ""});

        now += 500;
        EXPECT_EQ(sessionErrorCode(signer, unused), 0);
        now += 1;
        EXPECT_EQ(sessionErrorCode(signer, unused), 101);
        EXPECT_EQ(sessionErrorCode(signer, used), 0);
        now += 99;
        EXPECT_EQ(sessionErrorCode(signer, used), 0);
        now += 1;
        EXPECT_EQ(sessionErrorCode(signer, used), 101);
        EXPECT_EQ(sessionErrorCode(signer, used), 101);
        orvex_signer::setSessionClock({});
    });
}

// One site opening sessions without end, from a new subdomain each time (a page may frame any number
// of them) and with the root as long as any path may be, keeps only its most recently used ones as one
// site; another site's sessions stay, and so do the sessions of hosts that are sites of their own (names
// under a public suffix, addresses).
TEST_F(Sessions, OneSitesOpenSessionsAreCappedWhateverItsHosts)
{
    asTestUser([] {
        std::int64_t now = 1'700'000'000;
        orvex_signer::setSessionClock([&] { return now; });
        ORVEXSigner signer;
        const std::string bank = signer.openSession("/ib", "https://bank.example", true);
        std::vector<std::string> others;
        for (const char* origin :
             {"https://a.github.io", "https://b.github.io", "https://127.0.0.1:8443", "https://127.0.0.2"})
            for (std::size_t i = 0; i < ORVEXSigner::SESSIONS_PER_SITE; ++i)
                others.push_back(signer.openSession("", origin, true));
        const auto heldOf = [&](const std::vector<std::string>& ids) {
            return std::count_if(ids.begin(), ids.end(),
                                 [&](const auto& id) { return sessionErrorCode(signer, id) == 0; });
        };
        const std::string root(ORVEXSignerSession::MAX_ROOT_SIZE, 'r');
        std::vector<std::string> opened;
        for (int i = 0; i < 100; ++i) {
            ++now;
            const std::string host = "https://h" + std::to_string(i) +
                                     (i % 2 == 0 ? ".attacker.example" : ".Attacker.example:8443");
            opened.push_back(signer.openSession(root, host, true));
            if (i % 10 == 0)
                signer.pingSession(SessionInfo{opened[0], ""}); // the first one is in use
        }
        EXPECT_EQ(heldOf(opened), ORVEXSigner::SESSIONS_PER_SITE);
        EXPECT_EQ(sessionErrorCode(signer, opened.back()), 0); // the newest stay
        EXPECT_EQ(sessionErrorCode(signer, opened[0]), 0);     // and the one in use
        EXPECT_EQ(sessionErrorCode(signer, opened[1]), 101);   // the least recently used go first
        EXPECT_EQ(sessionErrorCode(signer, bank), 0);
        EXPECT_EQ(heldOf(others), static_cast<long>(others.size()));
        // the site itself, written otherwise, is the same site
        for (int i = 0; i < 40; ++i) {
            ++now;
            signer.openSession("", " HTTPS://attacker.EXAMPLE", true);
        }
        EXPECT_EQ(heldOf(opened), 0);
        EXPECT_EQ(sessionErrorCode(signer, bank), 0);
        EXPECT_EQ(heldOf(others), static_cast<long>(others.size()));
        orvex_signer::setSessionClock({});
    });
}

// A root longer than any path or URL is refused, so it can neither fill the memory nor the property file.
TEST_F(Sessions, RootLongerThanAnyPathIsRefused)
{
    asTestUser([] {
        ORVEXSigner signer;
        try {
            signer.openSession(std::string(4 << 20, 'r'), "https://bank.example", true);
            ADD_FAILURE() << "a 4 MiB root was taken";
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 501);
            EXPECT_STREQ(error.what(), orvex_signer::localization().message("QS-002001"));
        }
        EXPECT_THROW(signer.openSession(std::string(ORVEXSignerSession::MAX_ROOT_SIZE + 1, 'r'), "https://bank.example", true),
                     BasicException);
        const std::string id = signer.openSession(std::string(ORVEXSignerSession::MAX_ROOT_SIZE, 'r'), "https://bank.example", true);
        EXPECT_EQ(sessionErrorCode(signer, id), 0);
    });
}

TEST_F(Sessions, OpenGivesDistinctIdsAndProvidersAndCloseTwiceIs101)
{
    asTestUser([] {
        ORVEXSigner signer;
        const std::string a = signer.openSession("/root", "https://bank.example", false);
        const std::string b = signer.openSession("/root", "https://bank.example", false);
        EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{32}")));
        EXPECT_NE(a, b);
        const auto sa = signer.findSession(SessionInfo{a, ""});
        const auto sb = signer.findSession(SessionInfo{b, ""});
        EXPECT_NE(sa->cryptoProvider().get(), sb->cryptoProvider().get());
        EXPECT_FALSE(sa->isInternetBankingMode());
        EXPECT_EQ(sa->properties().prepareKey("k"), "k@/root@https://bank.example");

        signer.closeSession(SessionInfo{a, ""});
        try {
            signer.closeSession(SessionInfo{a, ""});
            ADD_FAILURE() << "second close succeeded";
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 101);
        }
        EXPECT_EQ(sessionErrorCode(signer, b), 0);
        EXPECT_THROW(signer.openMulticlientSession("", "o", "00"), BasicException);
    });
}

TEST(LibsPath, PointsBothModuleFoldersAtTheFolder)
{
    setLibsPath("/Apps/Lib");
    EXPECT_EQ(pkcs11Vuder(), "/Apps/Lib/libpkcs11-didavo.so");
    EXPECT_EQ(pkcs11Rutoken(), "/Apps/Lib/librtpkcs11ecp.so");
    setLibsPath("");
    EXPECT_EQ(pkcs11Vuder(), "libpkcs11-didavo.so");
    EXPECT_EQ(pkcs11Rutoken(), "librtpkcs11ecp.so");
}

TEST_F(Sessions, NewSessionPointsTheModulesAtTheInstallation)
{
    asTestUser([] {
        setLibsPath("/elsewhere");
        ORVEXSigner signer;
        signer.openSession("", "https://bank.example", true);
        const std::string folder = orvex_signer::installPath();
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(pkcs11Vuder(), folder + "/libpkcs11-didavo.so");
        EXPECT_EQ(pkcs11Rutoken(), folder + "/librtpkcs11ecp.so");
    });
}

TEST_F(Sessions, InstallationIdIsMadeOnceAndWrittenBack)
{
    asTestUser([] {
        ORVEXSigner::id.clear();
        ORVEXSigner first;
        const std::string id = ORVEXSigner::id;
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{64}")));
        EXPECT_EQ(ORVEXSigner::localStorage().get(ORVEX_SIGNER_ID), id);

        ORVEXSigner::id.clear(); // as a new process would start
        ORVEXSigner second;
        EXPECT_EQ(ORVEXSigner::id, id);

        ORVEXSigner::localStorage().clear();
        const std::string session = second.openSession("", "o", true);
        second.pingSession(SessionInfo{session, ""});
        EXPECT_EQ(ORVEXSigner::localStorage().get(ORVEX_SIGNER_ID), id);
    });
}

// Run only under strace by the test below: starts the signer in a new process and writes the outcome
// ("started" and the installation id it holds, or the error's code) to the file named by the environment.
TEST(InstallationIdProbe, DISABLED_StartSigner)
{
    std::string outcome;
    try {
        ORVEXSigner::id.clear();
        ORVEXSigner signer;
        outcome = "started " + ORVEXSigner::id;
    } catch (const BasicException& error) {
        outcome = std::to_string(error.code());
    }
    testsupport::writeText(std::getenv("ORVEX_PROBE_RESULT"), outcome);
}

// A start whose reads of the property file fail (EIO injected by strace into the real process) keeps the
// stored installation id: it finds it on a later read, or starts without one (sessions need no stored
// id), and never writes a new one over the file.
TEST_F(Sessions, InstallationIdSurvivesReadsThatFail)
{
    struct Case {
        const char* what;
        const char* injection;
        bool found;
    };
    const Case cases[] = {
        {"the second read fails", "read:error=EIO:when=2", true},
        {"every read fails", "read:error=EIO", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asTestUser([&] {
            const std::string path = apitest::home() + "/.orvexsigner";
            ORVEXSigner::id.clear();
            ORVEXSigner first;
            const std::string id = ORVEXSigner::id;
            for (int i = 0; i < 19; ++i)
                ORVEXSigner::localStorage().set("key" + std::to_string(i), "value " + std::to_string(i));
            const auto before = testsupport::readBytes(path);

            EXPECT_EQ(apitest::probeOutcome("InstallationIdProbe.*",
                                            "-o /dev/null -P '" + path + "' -e inject=" + c.injection),
                      "started " + (c.found ? id : std::string()));
            EXPECT_EQ(testsupport::readBytes(path), before);

            ORVEXSigner::id.clear();
            ORVEXSigner again;
            EXPECT_EQ(ORVEXSigner::id, id);
        });
    }
}

TEST_F(Sessions, LanguagePropertySwitchesEveryCatalogue)
{
    asTestUser([] {
        ORVEXSigner::setProperties(nlohmann::json::array({{{"key", QS_LANGUAGE}, {"value", "uk"}}}));
        EXPECT_EQ(conv::unescape_string(ORVEXSigner::localStorage().get(QS_LANGUAGE)), R"({"qs_language":"uk"})");
        ORVEXSigner::setLanguage();
        for (const Localization* catalogue :
             {&qs::localization(), &zip::localization(), &asn1::localization(), &x509::localization(),
              &pkcs::localization(), &icrypto::localization(), &cp::localization(), &orvex_signer::localization()})
            EXPECT_EQ(catalogue->language(), Language::UK);

        for (const char* stored : {R"({"qs_language":"de"})", "not json", R"({"qs_language":1})"}) {
            ORVEXSigner::localStorage().set(QS_LANGUAGE, conv::escape_string(stored));
            ORVEXSigner::setLanguage();
            EXPECT_EQ(orvex_signer::localization().language(), orvex_signer::language()) << stored;
        }
    });
}

TEST_F(Sessions, PropertiesWrapPrimitivesAndAnswerInOrder)
{
    asTestUser([] {
        ORVEXSigner::setProperties(nlohmann::json::parse(
            R"([{"key":"text","value":"plain"},{"key":"object","value":{"a":[1,2]}},{"key":"flag","value":true},
                {"key":"nothing"}])"));
        EXPECT_EQ(ORVEXSigner::getProperties(nlohmann::json::parse(R"(["text","object","flag","unset","nothing"])")),
                  nlohmann::json::parse(R"(["plain",{"a":[1,2]},true,null,null])"));
        EXPECT_THROW(ORVEXSigner::getProperties(nlohmann::json::parse("[1]")), nlohmann::json::type_error);
        EXPECT_THROW(ORVEXSigner::setProperties(nlohmann::json::parse(R"([{"key":"a","value":1},"x"])")),
                     nlohmann::json::type_error);
        EXPECT_EQ(ORVEXSigner::getProperties(nlohmann::json::parse(R"(["a"])")), nlohmann::json::parse("[1]"));
    });
}

} // namespace

TEST_F(Sessions, ABusySessionNeverExpires)
{
    asTestUser([] {
        std::int64_t now = 1'700'000'000;
        orvex_signer::setSessionClock([&] { return now; });
        ORVEXSigner signer;
        const std::string id = signer.openSession("", "https://bank.example", true);
        signer.pingSession(SessionInfo{id, ""});
        now += 600;
        {
            // found for a command a moment before it would have expired
            const auto busy = signer.findBusySession(SessionInfo{id, ""});
            now += 10'000;
            // another lookup purges the expired sessions: the busy one stays
            EXPECT_EQ(sessionErrorCode(signer, "another page's session"), 101);
            EXPECT_EQ(sessionErrorCode(signer, id), 0);
        }
        EXPECT_EQ(sessionErrorCode(signer, id), 101);
        orvex_signer::setSessionClock({});
    });
}

// The control panel queues commands while web pages' commands take the queue, and a second panel
// queues its own at the same time: every queued command is taken exactly once.
TEST_F(Sessions, PanelCommandsQueuedWhileTheQueueIsTakenAreNeitherLostNorTakenTwice)
{
    asTestUser([] {
        constexpr int QUEUED = 150;
        std::vector<pid_t> panels;
        for (int panelNumber = 0; panelNumber < 2; ++panelNumber) {
            const pid_t panel = ::fork();
            if (panel == 0) {
                for (int i = 0; i < QUEUED; ++i)
                    ORVEXSigner::queuePanelCommands(nlohmann::json::array({panelNumber * QUEUED + i}));
                ::_exit(0);
            }
            panels.push_back(panel);
        }
        std::set<int> taken;
        std::size_t takenCount = 0;
        for (bool panelsEnded = false;;) {
            // one more take after the panels ended collects what they queued last
            for (const auto& command : ORVEXSigner::takePanelCommands()) {
                taken.insert(command.get<int>());
                ++takenCount;
            }
            if (panelsEnded)
                break;
            std::erase_if(panels, [](pid_t panel) {
                int status = -1;
                if (::waitpid(panel, &status, WNOHANG) != panel)
                    return false;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                return true;
            });
            panelsEnded = panels.empty();
        }
        EXPECT_EQ(taken.size(), 2u * QUEUED);
        EXPECT_EQ(takenCount, 2u * QUEUED);
    });
}

// Queuing adds to what waits, in order, once per command; a list that is not one is refused and the
// queue kept; a queue the file holds as anything but a list is started anew.
TEST_F(Sessions, PanelCommandsAreAppendedOnceEach)
{
    asTestUser([] {
        const auto stored = [] { return ORVEXSigner::getProperties(nlohmann::json::array({QS_COMMANDS})).at(0); };
        ORVEXSigner::queuePanelCommands(nlohmann::json::array({LIFT_WINDOW_HOLDS}));
        ORVEXSigner::setProperties(nlohmann::json::array({{{"key", QS_COMMANDS}, {"value", {17}}}}));
        ORVEXSigner::queuePanelCommands(nlohmann::json::array({17, LIFT_WINDOW_HOLDS}));
        EXPECT_EQ(stored(), nlohmann::json::array({LIFT_WINDOW_HOLDS, 17}));
        EXPECT_THROW(ORVEXSigner::setProperties(nlohmann::json::array({{{"key", QS_COMMANDS}, {"value", 17}}})),
                     InvalidParam);
        EXPECT_THROW(ORVEXSigner::queuePanelCommands(nullptr), InvalidParam);
        EXPECT_EQ(stored(), nlohmann::json::array({LIFT_WINDOW_HOLDS, 17}));
        EXPECT_EQ(ORVEXSigner::takePanelCommands(), nlohmann::json::array({LIFT_WINDOW_HOLDS, 17}));
        EXPECT_EQ(stored(), nlohmann::json::array());

        ORVEXSigner::localStorage().set(QS_COMMANDS, "not a list");
        ORVEXSigner::queuePanelCommands(nlohmann::json::array({17}));
        EXPECT_EQ(stored(), nlohmann::json::array({17}));
    });
}
