// The supervisor's texts for the window, its small readers of the process table and login session,
// the property answers and the shell-free run of a host script.

#include "api/entry/SystemHost.h"
#include "base/fs/tests/TestSupport.h"
#include "base/text/Encoding.h"
#include "panel/src/LoginSession.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/ProcessClock.h"
#include "panel/src/ScriptRun.h"
#include "panel/src/ServerTexts.h"
#include "vaviravozor/front/Process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace
{

using namespace control_panel;
using nlohmann::json;

struct UptimeCase {
    std::int64_t seconds;
    Language language;
    const char* text; // UTF-8
};

class Uptime : public ::testing::TestWithParam<UptimeCase>
{
  protected:
    // The language outlives a case, so it is put back for the tests that follow.
    void TearDown() override { localization().setLanguage(Language::RU); }
};

// The answer is converted to UTF-8 so that the table can hold readable Russian. For example 3909
// seconds is 1 * 3600 + 5 * 60 + 9, shown as 01h, 05m and 09s.
TEST_P(Uptime, ReadsDaysHoursMinutesSeconds)
{
    localization().setLanguage(GetParam().language);
    EXPECT_EQ(encoding::cp1251_to_utf8(uptimeText(GetParam().seconds)), GetParam().text);
}

// 86399 and 86400 stand on both sides of the carry into days. The 100-day rows show that two
// digits are the least width of the day count, not its limit.
INSTANTIATE_TEST_SUITE_P(
    Table, Uptime,
    ::testing::Values(UptimeCase{3909, Language::EN, "00d. : 01h. : 05m. : 09s."},
                      UptimeCase{86400, Language::EN, "01d. : 00h. : 00m. : 00s."},
                      UptimeCase{100 * 86400 + 59, Language::EN, "100d. : 00h. : 00m. : 59s."},
                      UptimeCase{86399, Language::EN, "00d. : 23h. : 59m. : 59s."},
                      UptimeCase{3909, Language::RU, "00д. : 01ч. : 05м. : 09с."},
                      UptimeCase{86400, Language::RU, "01д. : 00ч. : 00м. : 00с."},
                      UptimeCase{100 * 86400, Language::RU, "100д. : 00ч. : 00м. : 00с."}));

TEST(ServerTexts, StatusAddressAndLink)
{
    localization().setLanguage(Language::EN);
    EXPECT_EQ(serverStatusStr(true), "Running");
    EXPECT_EQ(serverStatusStr(false), "Stopped");
    // The second argument marks a start under way; it changes the text only while the first is
    // false.
    EXPECT_EQ(serverStatusStr(false, true), "Starting...");
    // a start that has reached a running server reads as running
    EXPECT_EQ(serverStatusStr(true, true), "Running");
    localization().setLanguage(Language::RU);
    EXPECT_EQ(encoding::cp1251_to_utf8(serverStatusStr(false, true)), "Запускается...");
    const std::string host = orvex_signer::SYSTEM_HOST_NAME;
    // A dash in place of a port is passed through without the host name.
    EXPECT_EQ(serverAddressStr("-"), "-");
    EXPECT_EQ(serverAddressStr("1111"), host + ":1111");
    // no server, no address: neither the host name nor a bare colon
    EXPECT_EQ(serverAddressStr(""), "");
    const std::string link = "https://" + host + ":1211";
    // This widens one char at a time, which gives the right text only for ASCII.
    EXPECT_EQ(getLink("1211"), std::wstring(link.begin(), link.end()));
}

TEST(ProcessClock, StartTimeAfterTheLastParenthesis)
{
    // What follows the name in a Linux /proc stat line: the state is field 3 and the numbers 1 to
    // 18 are fields 4 to 21, so 4242 is field 22, the start time.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 19 20";
    EXPECT_EQ(startTicks("77 (sleep)" + tail), 4242);
    // A process name may itself hold spaces and parentheses, so fields can be counted only from
    // the last closing one.
    EXPECT_EQ(startTicks("77 (a) b (c) d)" + tail), 4242);
    EXPECT_EQ(startTicks("77 (sleep) S 1 2"), -1);
    EXPECT_EQ(startTicks("77 sleep" + tail), -1);
    // A number with letters after it is refused as a whole, not read as 12.
    EXPECT_EQ(startTicks("77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12ab"), -1);
    EXPECT_EQ(startTicks(""), -1);
}

TEST(ProcessClock, RunningTimeOfAChildAndOfNoProcess)
{
    testsupport::TestChild paused;
    if (paused.inChild()) {
        ::pause();
        ::_exit(0);
    }
    const pid_t child = paused.pid();
    // A little over two seconds, so that whole seconds give at least 2; the upper bound of 4
    // leaves room for a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    const auto seconds = operatingTime(static_cast<std::uint32_t>(child));
    EXPECT_GE(seconds, 2);
    EXPECT_LE(seconds, 4);
    ::kill(child, SIGKILL);
    // killed but not yet reaped: a zombie does not run
    for (int i = 0; i < 200 && process::isRunning(static_cast<std::uint32_t>(child)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(operatingTime(static_cast<std::uint32_t>(child)), 0);
    // Reaps the child. Until here its entry was still in the process table; the next check asks
    // about a pid that has none.
    paused.wait();
    EXPECT_EQ(operatingTime(static_cast<std::uint32_t>(child)), 0);
    EXPECT_EQ(operatingTime(0), 0);
}

TEST(LoginSession, ReadsTheAuditSessionId)
{
    // 4294967295 is the kernel's mark for a process without an audit session, so it reads as 0,
    // and 4294967294 is the largest id accepted. 4294967296 no longer fits 32 bits and gives 0
    // too, while a line feed after the number does no harm.
    testsupport::TempFolder folder;
    const struct {
        const char* content;
        std::uint32_t id;
    } cases[] = {{"5", 5},        {"4294967294", 4294967294u}, {"4294967295", 0}, {"4294967296", 0},
                 {"", 0},         {"abc", 0},                  {"-1", 0},         {"17\n", 17}};
    for (const auto& c : cases) {
        testsupport::writeText(folder / "sessionid", c.content);
        EXPECT_EQ(loginSessionId(folder / "sessionid"), c.id) << c.content;
    }
    // A file that is not there gives the same 0 as an unset id, so callers cannot tell the two
    // apart.
    EXPECT_EQ(loginSessionId(folder / "missing"), 0u);
}

TEST(PanelSettings, FirstValueOfAnAnswer)
{
    // An object gives the value of its member, not the name.
    EXPECT_EQ(firstValue(json{{"qs_language", "en"}}), json("en"));
    // A stored false is still a value, so callers must test whether there is a result apart from
    // what it holds.
    EXPECT_EQ(firstValue(json::array({false, true})), json(false));
    EXPECT_EQ(firstValue(json(7)), json(7));
    EXPECT_EQ(firstValue(json("ru")), json("ru"));
    EXPECT_FALSE(firstValue(json::array()).has_value());
    EXPECT_FALSE(firstValue(json::object()).has_value());
    // A default-made json is null and counts as no answer, like an empty array or object.
    EXPECT_FALSE(firstValue(json()).has_value());
    EXPECT_EQ(SUPPORTED_LANGUAGES.at("en"), Language::EN);
    EXPECT_EQ(SUPPORTED_LANGUAGES.at("ru"), Language::RU);
    EXPECT_EQ(SUPPORTED_LANGUAGES.at("uk"), Language::UK);
    EXPECT_EQ(SUPPORTED_LANGUAGES.size(), 3u);
}

TEST(ServerCommands, UnknownIdsThrowWithoutMakingTheSupervisor)
{
    for (const int id : {0, 4, 5, 6, 7, 17, 18, 19, 24, 25, -1, 1000}) {
        try {
            createServerCommand(static_cast<COMMAND_ID>(id));
            ADD_FAILURE() << id;
        } catch (const std::logic_error& error) {
            // Other standard exceptions, such as std::out_of_range, are logic errors too and would
            // be caught here, so the text is compared as well.
            EXPECT_STREQ(error.what(), "unknown server command id");
        }
    }
}

// A host folder whose path holds shell syntax: the script runs, and nothing of the path is run.
TEST(ScriptRun, PathCharactersStayInert)
{
    testsupport::TempFolder folder;
    // Holds both kinds of quote, both forms of command substitution and a variable.
    const std::string host = folder / "home with 'quote\" $(touch x) `touch y` $HOME";
    std::filesystem::create_directories(host);
    const std::string script = host + "/start.sh";
    // The script finds its folder through $0, so the mark lands beside it only if the path arrived
    // unchanged.
    testsupport::writeText(script, "echo ran > \"$(dirname \"$0\")/ran\"\n");
    const auto before = std::filesystem::current_path();
    // Had a touch in the path been run, its file would appear in the current folder; moving here
    // puts it among the entries counted below.
    std::filesystem::current_path(folder.path());
    EXPECT_TRUE(runScript(script));
    // The current folder belongs to the whole process and must not stay inside a temporary one.
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::exists(host + "/ran"));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "only the folder, the script and its mark";
}

TEST(ScriptRun, ExitStatusDecides)
{
    testsupport::TempFolder folder;
    // A shell killed by a signal has no exit status of its own and counts as failed, like any
    // status but 0.
    const struct {
        const char* body;
        bool ok;
    } cases[] = {{"exit 0\n", true}, {"exit 1\n", false}, {"exit 255\n", false}, {"kill -9 $$\n", false},
                 {"true\n", true},   {"false\n", false}};
    for (const auto& c : cases) {
        testsupport::writeText(folder / "s.sh", c.body);
        EXPECT_EQ(runScript(folder / "s.sh"), c.ok) << c.body;
    }
    EXPECT_FALSE(runScript(folder / "missing.sh"));
}

} // namespace
