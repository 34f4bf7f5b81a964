// The panel's core-library client with the real core library, installed for the unprivileged test
// user in its own home.

#include "api/entry/SystemHost.h"
#include "api/testing/ApiTestSupport.h"
#include "base/errors/BasicException.h"
#include "base/json/JsonCommand.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "panel/src/KeysNotice.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/WindowHolds.h"
#include "vaviravozor/front/Answer.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <vector>

namespace
{

using control_panel::ORVEXSigner;
using nlohmann::json;

constexpr char PAGE[] = "https://ib.bank.example";

// The installation folder with the built core library in it; run as the test user.
void install()
{
    std::filesystem::create_directories(orvex_signer::installPath() + "/logs");
    std::filesystem::copy_file(ORVEX_SIGNER_LIBRARY, orvex_signer::installPath() + "/libORVEXSigner.so");
}

// A command as a web page's request reaches the core library (through the loaded library itself).
JsonAnswer asWebPage(json_api::CommandId id, const json& params, const std::string& session)
{
    void* handle =
        ::dlopen((orvex_signer::installPath() + "/libORVEXSigner.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    const auto coreTransmit =
        reinterpret_cast<std::uint16_t (*)(const JsonCommand*, JsonAnswer*)>(::dlsym(handle, "transmit"));
    JsonCommand command;
    command.id = id;
    command.params = params;
    command.sessionInfo = SessionInfo{session, PAGE};
    JsonAnswer answer;
    EXPECT_EQ(coreTransmit(&command, &answer), 0);
    ::dlclose(handle);
    return answer;
}

std::string rawInstallId()
{
    void* handle =
        ::dlopen((orvex_signer::installPath() + "/libORVEXSigner.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    char* text = nullptr;
    reinterpret_cast<int (*)(char**)>(::dlsym(handle, "QS_installId"))(&text);
    const std::string id = text == nullptr ? "" : text;
    std::free(text);
    ::dlclose(handle);
    return id;
}

TEST(CoreLibrary, VersionInstallationIdAndProperties)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        install();
        EXPECT_EQ(ORVEXSigner::getVersion(), "8.15.3");
        const std::string view = ORVEXSigner::getInstallId();
        EXPECT_TRUE(std::regex_match(
            view, std::regex("([0-9A-F]{2} ){7}[0-9A-F]{2}(\r\n([0-9A-F]{2} ){7}[0-9A-F]{2}){3}")))
            << view;
        EXPECT_EQ(std::regex_replace(view, std::regex("[ \r\n]"), ""), rawInstallId());

        const auto signer = ORVEXSigner::instance();
        signer->setProperties(json::array({{{"key", "qs_port_autoselect"}, {"value", false}},
                                           {{"key", "qs_language"}, {"value", "en"}},
                                           {{"key", "QS_USER_LAST_SID"}, {"value", {{"sid", 42}}}}}));
        EXPECT_EQ(
            signer->getProperties(json{"qs_port_autoselect", "qs_language", "QS_USER_LAST_SID", "unset"}),
            (json{false, "en", {{"sid", 42}}, nullptr}));
    });
}

TEST(CoreLibrary, LanguageCommandSwitchesTheCoreTexts)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        install();
        const auto signer = ORVEXSigner::instance();
        const auto unknownCommandText = [&] {
            try {
                signer->transmit(json_api::CommandId(999), json::object());
            } catch (const BasicException& error) {
                EXPECT_EQ(error.code(), 201);
                return std::string(error.what());
            }
            return std::string("no error");
        };
        signer->setProperties(json::array({{{"key", "qs_language"}, {"value", "ru"}}}));
        signer->setLanguage();
        EXPECT_EQ(encoding::cp1251_to_utf8(unknownCommandText()), "Неизвестная команда");
        signer->setProperties(json::array({{{"key", "qs_language"}, {"value", "en"}}}));
        signer->setLanguage();
        EXPECT_EQ(unknownCommandText(), "Unknown command");
    });
}

TEST(CoreLibrary, CrashSummaryOfTheLogsFolder)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        install();
        const std::string logs = orvex_signer::installPath() + "/logs/";
        for (const char* name :
             {"2026-11-02_101010_crash_host.log", "2026-12-01_090000_crash_vaviravozor.log",
              "2026-12-05_crash_notes.txt", "error.log", "panel.log"})
            testsupport::writeText(logs + name, "x");
        control_panel::localization().setLanguage(Language::EN);
        EXPECT_EQ(ORVEXSigner::getCrashInfo(), "Last month crash count: 2\n    Last crash date: 2026-12-01");
    });
}

TEST(CoreLibrary, QueuedPanelCommandsWaitForAWebPage)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        install();
        const auto signer = ORVEXSigner::instance();
        signer->setProperties(json::array({{{"key", "qs_commands"}, {"value", {17}}}}));
        // a command of the panel's session: the queue is left alone
        EXPECT_ANY_THROW(signer->transmit(json_api::CommandId(999), json::object()));
        EXPECT_EQ(signer->getProperties(json{"qs_commands"}), json::parse("[[17]]"));
        // the same kind of command from a web page runs the queue first
        const JsonAnswer opened = asWebPage(json_api::SESSIONS_OPEN, json::object(), "");
        ASSERT_TRUE(opened.result.is_string());
        asWebPage(json_api::CommandId(999), json::object(), opened.result.get<std::string>());
        EXPECT_EQ(signer->getProperties(json{"qs_commands"}), json::parse("[[]]"));
    });
}

// Two panels queue commands at once and the lift and the deletion of saved PINs come in either order:
// the real core library keeps every command the panels queued, each once.
TEST(CoreLibrary, PanelsQueuingAtOnceLoseNoCommand)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        install();
        constexpr int QUEUED = 40;
        std::vector<pid_t> panels;
        for (int panelNumber = 0; panelNumber < 2; ++panelNumber) {
            const pid_t panel = ::fork();
            if (panel == 0) {
                bool queued = true;
                for (int i = 0; i < QUEUED; ++i)
                    queued = !control_panel::queuePanelCommand(panelNumber * QUEUED + i) && queued;
                ::_exit(queued ? 0 : 1);
            }
            panels.push_back(panel);
        }
        for (const pid_t panel : panels) {
            int status = -1;
            ::waitpid(panel, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const json queue = ORVEXSigner::instance()->getProperties(json{"qs_commands"}).at(0);
        ASSERT_TRUE(queue.is_array());
        std::set<int> commands;
        for (const auto& command : queue)
            commands.insert(command.get<int>());
        EXPECT_EQ(commands.size(), 2u * QUEUED);
        EXPECT_EQ(queue.size(), 2u * QUEUED);

        ORVEXSigner::instance()->setProperties(json::array({{{"key", "qs_windows_held"}, {"value", json::array()}}}));
        asWebPage(json_api::CommandId(999), json::object(), "");
        EXPECT_EQ(control_panel::liftWindowHolds(), std::nullopt);
        EXPECT_FALSE(control_panel::queuePanelCommand(17));
        EXPECT_EQ(control_panel::liftWindowHolds(), std::nullopt);
        EXPECT_EQ(ORVEXSigner::instance()->getProperties(json{"qs_commands"}),
                  json::parse(R"([["liftWindowHolds",17]])"));
    });
}

// Closing drops the object and its core session; the next instance() opens a new session. The closed
// object's ping fails, and leaves the object that replaced it alone.
TEST(CoreLibrary, CloseAndPing)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        install();
        const auto first = ORVEXSigner::instance();
        EXPECT_EQ(first->version(), "8.15.3");
        EXPECT_EQ(&first->get(), first.get());
        first->sendPing();
        EXPECT_EQ(ORVEXSigner::instance(), first);
        first->close();
        const auto second = ORVEXSigner::instance();
        EXPECT_NE(second, first);
        second->sendPing();
        EXPECT_EQ(ORVEXSigner::instance(), second);
        EXPECT_ANY_THROW(first->transmit(json_api::SESSIONS_PING, json::object()));
        first->sendPing();
        EXPECT_EQ(ORVEXSigner::instance(), second);
    });
}

// A setting the core library could not store (its property file's folder, the home, read-only) is told
// with the core library's error, and nothing else is said; stored again once the home may be written.
TEST(CoreLibrary, SettingsThatCannotBeStoredAreTold)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        install();
        control_panel::localization().setLanguage(Language::EN);
        const auto panels = std::make_shared<toolkit::scripted::ScriptedToolkit>();
        toolkit::install(panels);
        const auto signer = ORVEXSigner::instance();
        signer->setProperties(json::array({{{"key", "qs_language"}, {"value", "en"}}}));
        signer->setLanguage();
        const auto stored = [&] { return signer->getProperties(json{"qs_language", "qs_port_autoselect"}); };
        const json before = stored();

        const std::string home = apitest::home();
        struct stat homeStatus {
        };
        ASSERT_EQ(::stat(home.c_str(), &homeStatus), 0);
        ::chmod(home.c_str(), 0555);
        const struct {
            std::function<void()> change;
            std::string told;
        } cases[] = {
            {[] { EXPECT_FALSE(control_panel::setLanguageSetting(Language::EN)); },
             "Error of set application language locale\nWrite client property error"},
            {[] { control_panel::setPortAutoSelect(true); }, "Write client property error"},
            {[] { control_panel::setPortAutoSelect(false); }, "Write client property error"},
        };
        for (const auto& c : cases) {
            panels->addPanelAnswers({toolkit::scripted::ok()});
            c.change();
            const auto lines = panels->transcript();
            ASSERT_FALSE(lines.empty()) << c.told;
            EXPECT_EQ(lines.back(), "message box title=\"ORVEX Darezu\" text=\"" + c.told + "\" -> OK");
            panels->clearTranscript();
        }
        ::chmod(home.c_str(), homeStatus.st_mode & 07777);
        EXPECT_EQ(stored(), before);

        EXPECT_TRUE(control_panel::setLanguageSetting(Language::RU));
        control_panel::setPortAutoSelect(true);
        EXPECT_TRUE(panels->transcript().empty());
        EXPECT_EQ(stored(), (json{"ru", true}));
        toolkit::install(nullptr);
    });
}

// A key file that is empty or cut short is moved aside with the property file it enciphers and new keys
// are made: the panel's core client reads and stores its settings as usual, the core library's log says
// what happened and the information tab's notice tells when.
TEST(CoreLibrary, BrokenKeyFileIsRenewedAndReported)
{
    ORVEX_API_REQUIRE_TEST_USER();
    for (const std::string& keys : {std::string(), std::string(40, 'k')}) {
        SCOPED_TRACE(keys.size());
        apitest::asTestUser([&] {
            install();
            const std::string keyFile = apitest::home() + "/.orvexsigner.keys";
            testsupport::writeText(keyFile, keys);
            std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            EXPECT_EQ(control_panel::keysRenewalNotice(apitest::home()), "");
            EXPECT_EQ(control_panel::getLanguage(), orvex_signer::language());
            EXPECT_NE(ORVEXSigner::getVersion(), "-");
            EXPECT_NE(ORVEXSigner::getInstallId(), "-");
            EXPECT_EQ(std::filesystem::file_size(keyFile), 112u);
            ASSERT_EQ(apitest::homeFilesStartingWith(".orvexsigner.keys.damaged-").size(), 1u);
            const auto bytes = testsupport::readBytes(orvex_signer::installPath() + "/logs/core.log");
            const std::string log(bytes.begin(), bytes.end());
            EXPECT_NE(log.find(" [error] security::installationKeys: the installation key file"), std::string::npos)
                << log;
            const std::string notice = control_panel::keysRenewalNotice(apitest::home());
            EXPECT_TRUE(std::regex_search(notice, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC)"))) << notice;
        });
    }
}

// The information tab tells the newer of the two events that set files aside: keys renewed (with the
// settings file they enciphered), or the settings file alone set aside because no key of the
// installation reads it; nothing when neither happened.
TEST(CoreLibrary, TheNoticeTellsTheNewestFileSetAside)
{
    const testsupport::TempFolder home;
    EXPECT_EQ(control_panel::storageNotice(home.path()), "");
    testsupport::writeText(home / ".orvexsigner.keys.damaged-20260101-100000", "");
    EXPECT_EQ(control_panel::storageNotice(home.path()), control_panel::keysRenewalNotice(home.path()));
    EXPECT_NE(control_panel::storageNotice(home.path()).find("2026-01-01 10:00 UTC"), std::string::npos);
    EXPECT_EQ(control_panel::settingsAsideNotice(home.path()), "");

    for (const char* name : {".orvexsigner.undecipherable-20260102-090000-2", ".orvexsigner.keysmissing-20260102-090000"}) {
        SCOPED_TRACE(name);
        testsupport::writeText(home / name, "");
        const std::string notice = control_panel::storageNotice(home.path());
        EXPECT_EQ(notice, control_panel::settingsAsideNotice(home.path()));
        EXPECT_EQ(notice, control_panel::localization().message("QSCP-005018", "2026-01-02 09:00 UTC"));
        std::filesystem::remove(home / name);
    }
    testsupport::writeText(home / ".orvexsigner.undecipherable-20251231-235959", "");
    EXPECT_EQ(control_panel::storageNotice(home.path()), control_panel::keysRenewalNotice(home.path()));
}

} // namespace
