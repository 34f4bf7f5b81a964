// The window model and its widgets on the scripted panel back-end, with the supervisor over an
// installation folder of the test's own that holds only the server's configuration (the server never
// runs here; the ticks against a running server are the supervisor's real-server test's).

#include "base/errors/BasicException.h"
#include "base/errors/CommandErrors.h"
#include "base/fs/tests/TestSupport.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/scripted/ScriptedPanel.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/ServerTexts.h"
#include "panel/widgets/WidgetTexts.h"
#include "panel/widgets/native/ButtonImpNative.h"
#include "panel/widgets/native/MenuImpNative.h"
#include "panel/widgets/tests/PanelFromLayout.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

namespace fs = std::filesystem;
using namespace toolkit::scripted;
using control_panel::OrvexSignerHost;
using toolkit::LINK_BLUE;
using toolkit::LINK_WHITE;

// The installation folder every test of this program shares (the supervisor is made once), with a
// stand-in core library that stores every property it is given.
class InstallationFolder : public ::testing::Environment
{
  public:
    // Runs once, before the first test. The install path is set first because conf() and the
    // folder layout below both derive from it.
    void SetUp() override
    {
        orvex_signer::m_installPathCache = folder_.path();
        fs::create_directories(folder_.path() + "/conf");
        fs::copy_file(FAKE_CORE, folder_.path() + "/libORVEXSigner.so");
        toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    }
    // Drops the process-wide toolkit while the folder member still exists.
    void TearDown() override { toolkit::install(nullptr); }
    static std::string conf() { return orvex_signer::m_installPathCache + "/conf/nginx.conf"; }

  private:
    // Lives as long as the environment object, so the path in m_installPathCache stays valid for
    // every test.
    testsupport::TempFolder folder_;
};

// Registered during static initialisation, before any test starts. Googletest takes ownership of
// the object, so nothing here deletes it.
const auto* const installation = ::testing::AddGlobalTestEnvironment(new InstallationFolder);

// A file that cannot be opened gives an empty string rather than an error, so a wrong path shows
// up as a failed comparison.
std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The UTF-8 text of a panel code in the current language.
std::string shown(const std::string& code)
{
    // The panel texts come in code page 1251 while the scripted back-end holds UTF-8, so expected
    // values are converted before comparing.
    return encoding::cp1251_to_utf8(utils::getTextByCode(code));
}

// Gives a widget a fixed 100 by 20 frame on the given tab, where -1 means every tab. An empty code
// leaves the text empty without a lookup.
WidgetInfo at(std::uint64_t x, std::uint64_t y, std::int32_t tab, std::string code = "")
{
    WidgetInfo info;
    info.position = {x, y};
    info.size = {100, 20};
    info.textCode = code;
    info.text = code.empty() ? "" : utils::getTextByCode(code);
    info.tabIndex = tab;
    return info;
}

// The id doubles as the vertical position, so label 30 sits at y = 30 and widgets of one test get
// distinct frames.
LabelInfo labelInfo(WIDGET_ID id, std::int32_t tab = 0, std::string code = "")
{
    return {id, at(10, static_cast<std::uint64_t>(id), tab, std::move(code))};
}

// Braced initialisers are evaluated left to right, so the command's id is read before the pointer
// is moved away in the last one. A null command gives NO_COMMAND.
ButtonInfo buttonInfo(WIDGET_ID id, std::shared_ptr<Command> command, std::int32_t tab = 0)
{
    return {id, command ? command->id() : NO_COMMAND, at(10, static_cast<std::uint64_t>(id), tab, "QSCP-000001"),
            std::move(command)};
}

// A command that runs a check of the test's own.
std::shared_ptr<Command> probe(COMMAND_ID id, std::function<void()> action)
{
    // The action is kept in the command, so it must capture by reference only what outlives the
    // panel's main loop run.
    struct Probe : Command {
        Probe(COMMAND_ID id, std::function<void()> run) : Command(id), run(std::move(run)) {}
        void execute() override { run(); }
        std::function<void()> run;
    };
    return std::make_shared<Probe>(id, std::move(action));
}

// Gives every test a new back-end and a configuration at level "info". The supervisor, the
// installation folder and the current language are shared by the whole program, so a test that
// changes them relies on SetUp and TearDown to put them back.
class WidgetsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        control_panel::setLanguage(Language::RU);
        // Rewritten each time because the log-level tests leave other contents in the shared file.
        testsupport::writeText(InstallationFolder::conf(), "error_log logs/error.log info;\n");
        toolkit_ = std::make_shared<ScriptedPanelToolkit>();
    }
    void TearDown() override { control_panel::setLanguage(Language::RU); }

    // The shipped layout's panel, shown.
    void buildShipped()
    {
        // The callback hands the layout an empty server description, so nothing in it depends on a
        // running server.
        layout_ = std::make_unique<utils::AppDataManager>(SHIPPED_LAYOUT, [] { return OrvexSignerHost::Info{}; });
        panel_ = buildPanel(toolkit_, *layout_);
        panel_->show();
    }
    // A panel of the widgets the test adds, with the server's texts (2, 3, 4) that every tick needs.
    WindowImpNative& bare(std::int32_t updateTime = 1)
    {
        // Window's constructor also creates the native window, so widgets can be added as soon as
        // this returns. The update time is the timer interval in seconds.
        WindowData data{"QSCP-001001", {300, 200}, "", updateTime};
        panel_ = std::make_unique<Window>(std::make_shared<WindowImpNative>(toolkit_, data));
        return native();
    }
    void addServerTexts()
    {
        // Tab -1 keeps these three visible whichever tab is active, and the null command makes the
        // link one that runs nothing.
        panel_->addSyslink(buttonInfo(2, nullptr, -1));
        panel_->addLabel(labelInfo(3, -1));
        panel_->addLabel(labelInfo(4, -1));
    }
    // The cast is to a reference, so another implementation behind the window would throw
    // std::bad_cast instead of giving a null pointer.
    WindowImpNative& native() { return dynamic_cast<WindowImpNative&>(*panel_->imp()); }
    ScriptedPanelWindow& screen() { return *toolkit_->window(); }
    const PanelWidgetState& widget(int id) { return screen().widget(id); }
    // Queues the steps and plays them to the end. The check on the remaining steps catches a loop
    // that stopped early, which would otherwise let later expectations pass on an untouched panel.
    void run(const std::vector<PanelStep>& steps)
    {
        toolkit_->addSteps(steps);
        toolkit_->runMainLoop();
        EXPECT_EQ(toolkit_->stepsLeft(), 0u);
    }
    std::size_t countInTranscript(const std::string& prefix)
    {
        std::size_t count = 0;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        for (const auto& line : toolkit_->transcript())
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Members are destroyed in reverse order: the panel goes first, then the layout, then the
    // test's hold on the back-end.
    std::shared_ptr<ScriptedPanelToolkit> toolkit_;
    std::unique_ptr<utils::AppDataManager> layout_;
    std::unique_ptr<Window> panel_;
};

TEST_F(WidgetsTest, TheShippedLayoutBuildsAtItsFramesAndShowsTheFirstTab)
{
    buildShipped();
    EXPECT_EQ(screen().title(), shown("QSCP-001001"));
    EXPECT_EQ(screen().width(), 480u);
    EXPECT_TRUE(screen().isVisible());
    EXPECT_EQ(screen().timerInterval(), std::chrono::seconds(1));
    EXPECT_EQ(toolkit_->statusItem()->icon(),
              utils::resourcesFolderPath() + "/QSHStatusIcon.png");
    for (const auto& info : layout_->labelsInfo()) {
        const auto& state = widget(info.id);
        EXPECT_EQ(state.kind, toolkit::PanelWidgetKind::label);
        EXPECT_EQ(state.frame.x, info.info.position.x) << info.id;
        EXPECT_EQ(state.frame.y, info.info.position.y) << info.id;
        EXPECT_EQ(state.frame.width, info.info.size.x) << info.id;
        EXPECT_EQ(state.frame.height, info.info.size.y) << info.id;
        // Tab 0 is active after show, so a label is hidden exactly when it belongs to another tab.
        // A label with tab -1 would break this expectation.
        EXPECT_EQ(state.hidden, info.info.tabIndex != 0) << info.id;
        EXPECT_EQ(state.font.name, "Arial");
    }
    EXPECT_TRUE(widget(1).hasImage);
    EXPECT_FALSE(widget(13).hidden);
    EXPECT_EQ(widget(13).items, (std::vector<std::string>{shown("QSCP-002001"), shown("QSCP-002002"),
                                                          shown("QSCP-002003")}));
    EXPECT_EQ(widget(12).items.size(), 3u);
    // the configuration's level "info"
    EXPECT_EQ(widget(12).selected, 1);
    // The expected index comes from the stored language setting, not from the one SetUp made
    // current.
    EXPECT_EQ(widget(11).selected, control_panel::getLanguage() == Language::EN ? 1 : 0);
    // links: blue, their target as tooltip
    for (WIDGET_ID id : widget_id::THEMED_LINKS)
        EXPECT_EQ(widget(id).colour, LINK_BLUE) << id;
    EXPECT_EQ(widget(14).tooltip, ORVEX_DOCUMENTATION_LINK);
    EXPECT_EQ(widget(16).tooltip, ORVEX_ORVEXCOM_LINK);
    EXPECT_EQ(widget(17).tooltip, ORVEX_OFFER_LINK);
    EXPECT_EQ(widget(18).tooltip, "");
    // the menu: each entry followed by its separator
    EXPECT_EQ(toolkit_->menuTitles(), (std::vector<std::string>{shown("QSCP-003001"), "-", shown("QSCP-000001"), "-",
                                                                shown("QSCP-003002"), "-", shown("QSCP-003003"), "-"}));
    // Separators count as entries, so the third command sits at index 2 * 2 = 4.
    EXPECT_EQ(toolkit_->statusItem()->indexOfTag(EXIT_PANEL), 4u);
}

// One tick with the server stopped: its texts, start enabled, stop disabled, the menu left as it is.
TEST_F(WidgetsTest, ATickShowsTheStoppedServer)
{
    buildShipped();
    // Drops the lines written while building, so the counts below cover the tick alone.
    toolkit_->clearTranscript();
    run({tick()});
    EXPECT_EQ(widget(3).text, shown("QSCP-000010"));
    // no address: an empty link that takes no press and names no page
    EXPECT_EQ(widget(2).text, "");
    EXPECT_EQ(widget(2).tooltip, "");
    EXPECT_FALSE(widget(2).enabled);
    EXPECT_EQ(widget(2).colour, LINK_BLUE);
    EXPECT_TRUE(widget(7).enabled);
    EXPECT_FALSE(widget(8).enabled);
    // The shipped menu already offers start, which fits a stopped server, so there is no entry to
    // replace.
    EXPECT_EQ(countInTranscript("menu"), 0u);
    // no user change: nothing relabelled, no tab change
    EXPECT_EQ(countInTranscript("window title"), 0u);
    EXPECT_EQ(countInTranscript("widget 20 hidden"), 0u);
}

TEST_F(WidgetsTest, PickingEnglishRelabelsWindowMenuAndEveryWidgetInOneTick)
{
    buildShipped();
    ASSERT_EQ(widget(11).selected, 0) << "the test needs a Russian start";
    // The language list is on tab 1, and a picked tab takes effect only at a tick. Hence the first
    // tick makes the list visible and the second one applies the language picked in between.
    run({chooseTab(13, 1), tick(), chooseItem(11, 1), tick()});
    control_panel::localization().setLanguage(Language::EN);
    EXPECT_EQ(screen().title(), "ORVEX Darezu Control Panel");
    EXPECT_EQ(toolkit_->menuTitles(),
              (std::vector<std::string>{"Control panel", "-", "Run", "-", "Exit", "-", "Uninstall", "-"}));
    // A braced list in a range-for needs one element type. Labels and images share one, while
    // buttons, links and check boxes share another, so there are two loops.
    for (const auto& list : {layout_->labelsInfo(), layout_->imagesInfo()})
        for (const auto& info : list) {
            // Widgets without a code have no translated text to compare, such as the address,
            // which comes from the server's state.
            if (!info.info.textCode.empty()) {
                EXPECT_EQ(widget(info.id).text, shown(info.info.textCode)) << info.id;
            }
        }
    for (const auto& list : {layout_->buttonsInfo(), layout_->syslinkInfo(), layout_->checkboxInfo()})
        for (const auto& info : list) {
            if (!info.info.textCode.empty()) {
                EXPECT_EQ(widget(info.id).text, shown(info.info.textCode)) << info.id;
            }
        }
    EXPECT_EQ(widget(13).items, (std::vector<std::string>{"Management", "Settings", "Information"}));
    EXPECT_EQ(widget(11).items, (std::vector<std::string>{"Russian", "English"}));
    // Replacing the items must not lose the selection: index 1 is now the English entry just
    // picked.
    EXPECT_EQ(widget(11).selected, 1);
    EXPECT_EQ(widget(12).items, (std::vector<std::string>{"Errors", "Information", "Verbose"}));
    // Still the "info" level; relabelling the list neither moves the selection nor counts as
    // picking a level.
    EXPECT_EQ(widget(12).selected, 1);
    // the relabelled links keep their colour
    for (WIDGET_ID id : widget_id::THEMED_LINKS)
        EXPECT_EQ(widget(id).colour, LINK_BLUE) << id;
    // the widgets of the shown tab were redrawn
    EXPECT_GE(countInTranscript("widget 23 hidden=yes"), 1u);
    // The redraw hides and then shows the widget, so it has to end up visible.
    EXPECT_FALSE(widget(23).hidden);

    // the next tick has nothing more to do
    toolkit_->clearTranscript();
    // A language change that stayed pending would retitle the window again here.
    run({tick()});
    EXPECT_EQ(countInTranscript("window title"), 0u);
}

TEST_F(WidgetsTest, PickingTheSelectedLanguageTriggersNothing)
{
    buildShipped();
    // Brings the language list onto the shown tab, so that the pick below reaches it and is
    // ignored for its value, not for being hidden.
    run({chooseTab(13, 1), tick()});
    toolkit_->clearTranscript();
    // Picks the index that is already selected.
    run({chooseItem(11, widget(11).selected), tick()});
    EXPECT_EQ(countInTranscript("window title"), 0u);
    EXPECT_EQ(countInTranscript("menu title"), 0u);
    EXPECT_EQ(control_panel::localization().language(), Language::RU);
}

TEST_F(WidgetsTest, ADarkThemeTurnsTheFiveLinksWhiteInOneTickAndBack)
{
    buildShipped();
    // The theme switch is applied by the tick that follows it, which is why each switch comes with
    // one.
    run({darkTheme(true), tick()});
    for (WIDGET_ID id : widget_id::THEMED_LINKS)
        EXPECT_EQ(widget(id).colour, LINK_WHITE) << id;
    run({darkTheme(false), tick()});
    for (WIDGET_ID id : widget_id::THEMED_LINKS)
        EXPECT_EQ(widget(id).colour, LINK_BLUE) << id;
}

TEST_F(WidgetsTest, PickingATabShowsOnlyItsWidgetsAtTheNextTick)
{
    buildShipped();
    toolkit_->clearTranscript();
    // Played without a tick, so the check below sees the state between the pick and its effect.
    run({chooseTab(13, 2)});
    EXPECT_FALSE(widget(20).hidden) << "nothing changes before the tick";
    run({tick()});
    for (const auto& info : layout_->labelsInfo())
        EXPECT_EQ(widget(info.id).hidden, info.info.tabIndex != 2) << info.id;
    for (const auto& info : layout_->syslinkInfo())
        EXPECT_EQ(widget(info.id).hidden, info.info.tabIndex != 2) << info.id;
    EXPECT_EQ(countInTranscript("widget 13 hidden"), 0u) << "the tab panel is on every tab";
    // The active tab is the picked index, which labels and links carry as their tabIndex.
    EXPECT_EQ(native().getCurrentActiveTab(), 2);
}

// Tabs 0 and 1 and one widget on every tab: activating tab 1 hides tab 0's widgets, shows tab 1's and
// leaves the other one alone.
TEST_F(WidgetsTest, ActivatingATabLeavesWidgetsOfEveryTabAlone)
{
    auto& window = bare();
    panel_->addLabel(labelInfo(30, 0));
    panel_->addLabel(labelInfo(31, 1));
    panel_->addLabel(labelInfo(32, -1));
    // Called directly, so the switch happens at once and needs no tick.
    window.activateWidgetsByTabIndex(1);
    EXPECT_TRUE(widget(30).hidden);
    EXPECT_FALSE(widget(31).hidden);
    // The transcript has not been cleared since the window was made, so not even adding label 32
    // may have written a line about its state.
    EXPECT_EQ(countInTranscript("widget 32"), 0u);
    toolkit_->clearTranscript();
    // Redraws a tab by hiding and showing its widgets. Label 30 belongs to another tab and label
    // 32 to every tab, so only label 31 may appear.
    window.updateWidgetsByTabIndex(1);
    EXPECT_EQ(toolkit_->transcript(), (std::vector<std::string>{"widget 31 hidden=yes", "widget 31 hidden=no"}));
}

TEST_F(WidgetsTest, StartAndStopDisableThemselvesBeforeTheirCommandRuns)
{
    bare();
    addServerTexts();
    std::vector<bool> enabledWhileRunning;
    // The inner lambda copies the id because the parameter is gone by the time the command runs;
    // the vector and the fixture outlive the run and are captured by reference.
    const auto record = [&](WIDGET_ID id) {
        return [&, id] { enabledWhileRunning.push_back(widget(id).enabled); };
    };
    panel_->addButton(buttonInfo(8, probe(STOP_SERVER, record(8))));
    panel_->addButton(buttonInfo(7, probe(START_SERVER, record(7))));
    panel_->addButton(buttonInfo(9, probe(BROWSE_LOGS_FOLDER, record(9))));
    run({press(8), press(7), press(9)});
    // Values follow the order of the presses: 8 and 7 were already disabled when their commands
    // ran, while 9, which is neither start nor stop, stayed enabled.
    EXPECT_EQ(enabledWhileRunning, (std::vector<bool>{false, false, true}));
    // the next tick sets both from the server's state (stopped)
    run({tick()});
    EXPECT_TRUE(widget(7).enabled);
    EXPECT_FALSE(widget(8).enabled);
    // Button 8 was disabled by the tick, so its command must not run a fourth time.
    run({press(8)});
    EXPECT_EQ(enabledWhileRunning.size(), 3u) << "a disabled button cannot be pressed";
}

TEST_F(WidgetsTest, ACommandThatThrowsDoesNotLeaveTheWindowSystemsCallback)
{
    bare();
    panel_->addButton(buttonInfo(9, probe(BROWSE_LOGS_FOLDER, [] { throw std::runtime_error("broken"); })));
    // There is no explicit expectation because an exception leaving the callback would come out of
    // the main loop and fail the test.
    run({press(9)});
}

// Zero (the layout's default) or a negative time would poll the server without pause.
TEST_F(WidgetsTest, TheTimerRunsAtTheLayoutsIntervalAndAtLeastEverySecond)
{
    // Pairs of layout value and expected seconds: 0, -1 and the smallest integer are raised to 1,
    // while 1 and 5 pass unchanged.
    const std::vector<std::pair<std::int32_t, std::int64_t>> cases{{0, 1}, {-1, 1}, {INT32_MIN, 1}, {1, 1}, {5, 5}};
    for (const auto& [updateTime, seconds] : cases) {
        // Each case needs its own back-end, since the timer is read from the window that back-end
        // holds.
        toolkit_ = std::make_shared<ScriptedPanelToolkit>();
        bare(updateTime);
        EXPECT_EQ(screen().timerInterval(), std::chrono::seconds(seconds)) << updateTime;
    }
}

// Without the language, log-level, tab and port controls or the links, their steps are left out.
TEST_F(WidgetsTest, ATickSkipsWhatTheLayoutLacks)
{
    bare();
    addServerTexts();
    // The theme changes before the first tick, so recolouring runs with most links absent; the
    // second tick repeats the refresh on the settled state.
    run({darkTheme(true), tick(), tick()});
    // The address link is recoloured although the other themed links are missing, so an absent
    // link does not end the step.
    EXPECT_EQ(widget(2).colour, LINK_WHITE);
    EXPECT_EQ(widget(3).text, shown("QSCP-000010"));
}

TEST_F(WidgetsTest, ATickWithoutTheServerTextsEndsInTheLogNotInTheWindowSystem)
{
    bare();
    panel_->addButton(buttonInfo(7, nullptr));
    panel_->addButton(buttonInfo(8, nullptr));
    toolkit_->clearTranscript();
    // The failing refresh must not throw out of the main loop, or the test would end here.
    run({tick()});
    // the refresh stopped at the missing widget 2, before start and stop were set
    EXPECT_EQ(countInTranscript("widget 7 enabled"), 0u);
    // The qualified name calls the base class's refresh directly, where the missing widget still
    // throws; the timer's callback is what keeps that error in.
    EXPECT_THROW(native().WindowImp::update(), std::logic_error);
    try {
        native().findWidgetWithId(5);
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "widget is not found: 5");
    }
}

// A level picked while the file already holds it runs the level command, which changes nothing.
TEST_F(WidgetsTest, TheLogLevelPickedIsWrittenOnceAndAHeldOneIsLeftAlone)
{
    buildShipped();
    // The level list is on tab 1 and tab 0 is active, so this pick has no effect and the file
    // stays as SetUp wrote it.
    run({chooseItem(12, 2), tick()});
    EXPECT_EQ(readText(InstallationFolder::conf()), "error_log logs/error.log info;\n") << "picked while hidden";
    // Once the tab is shown, the same pick works: index 2 is the third level, "debug".
    run({chooseTab(13, 1), tick(), chooseItem(12, 2), tick()});
    EXPECT_EQ(readText(InstallationFolder::conf()), "error_log logs/error.log debug;\n");

    // Changes the file behind the panel's back. The list still shows "debug", so picking index 0
    // is a real change of selection whose level, "error", the file already holds.
    testsupport::writeText(InstallationFolder::conf(), "error_log logs/error.log error;\n");
    // Records the file's identity and time: a replacement by a new file would change the inode, a
    // write in place the modification time.
    struct stat before {};
    ::stat(InstallationFolder::conf().c_str(), &before);
    ::chmod(InstallationFolder::conf().c_str(), 0400);
    // The file is read-only by now. The second tick would reveal a write put off by one round.
    run({chooseItem(12, 0), tick(), tick()});
    struct stat after {};
    ::stat(InstallationFolder::conf().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the held level was written";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(readText(InstallationFolder::conf()), "error_log logs/error.log error;\n");
    ::chmod(InstallationFolder::conf().c_str(), 0600);
}

TEST_F(WidgetsTest, TheLogLevelListStartsAtTheConfigurationsLevel)
{
    // Pairs of level in the file and expected index. A level that is not in the list, such as
    // "warn", falls back to 0, and so does "DEBUG", because the comparison is case-sensitive.
    const std::vector<std::pair<std::string, int>> cases{
        {"error", 0}, {"info", 1}, {"debug", 2}, {"warn", 0}, {"DEBUG", 0}};
    for (const auto& [level, index] : cases) {
        testsupport::writeText(InstallationFolder::conf(), "error_log logs/error.log " + level + ";\n");
        // The starting index is read from the file when the list is added, so every case builds a
        // new panel after writing its level.
        toolkit_ = std::make_shared<ScriptedPanelToolkit>();
        bare();
        // Id 12 is what makes this the log-level list; its three codes stand in the order error,
        // info, debug.
        ComboboxInfo info{12, NO_COMMAND, at(0, 0, 0), nlohmann::json::array({"QSCP-005201", "QSCP-005202",
                                                                             "QSCP-005203"}), nullptr};
        panel_->addCombobox(info);
        EXPECT_EQ(widget(12).selected, index) << level;
    }
}

TEST_F(WidgetsTest, AnUnknownWidgetKindIsRefused)
{
    bare();
    try {
        // The subclass exists only to pass the base constructor a kind that no real widget class
        // would give it.
        struct Unknown : WidgetImpNative {
            Unknown(NativeParent parent) : WidgetImpNative(WidgetInfo{}, static_cast<WIDGET_TYPE>(7), parent, 1) {}
        };
        auto& window = *toolkit_->window();
        Unknown widget(NativeParent{*toolkit_, window});
        ADD_FAILURE() << "kind 7 accepted";
    } catch (const BasicException& error) {
        // The message is in code page 1251, while the literal here is UTF-8.
        EXPECT_EQ(encoding::cp1251_to_utf8(error.what()), "Неизвестный тип элемента");
    }
}

TEST_F(WidgetsTest, WidgetsNeedTheWindowMadeFirst)
{
    // Made without a Window around it, whose constructor would create the native window at once
    // and hide the state under test.
    WindowImpNative window(toolkit_, WindowData{"QSCP-001001", {1, 1}, "", 1});
    EXPECT_THROW(window.addLabel(labelInfo(3)), std::logic_error);
    EXPECT_THROW(window.show(), std::logic_error);
    // Asking for visibility is allowed before creation and answers no, unlike adding or showing,
    // which throw.
    EXPECT_FALSE(window.isWindowVisible());
    EXPECT_TRUE(window.create());
    EXPECT_TRUE(window.create()) << "a second create keeps the window";
    // The same call that threw above succeeds now, so the earlier failure left nothing behind that
    // blocks a retry.
    EXPECT_NO_THROW(window.addLabel(labelInfo(3)));
}

TEST_F(WidgetsTest, NoWindowAndNoStatusItemAreTheirStartUpErrors)
{
    // Fails in the two ways a back-end can: by an exception for the window and by a null pointer
    // for the status item.
    struct Broken : ScriptedPanelToolkit {
        std::unique_ptr<toolkit::PanelWindow> createPanelWindow(std::uint64_t, std::uint64_t) override
        {
            throw GuiInitError();
        }
        std::unique_ptr<toolkit::StatusItem> createStatusItem() override { return nullptr; }
    };
    const auto broken = std::make_shared<Broken>();
    try {
        // Window's constructor creates the native window, so the error already surfaces here,
        // before any widget is added.
        Window window(std::make_shared<WindowImpNative>(broken, WindowData{"QSCP-001001", {1, 1}, "", 1}));
        ADD_FAILURE() << "a window without window system";
    } catch (const BasicException& error) {
        EXPECT_STREQ(error.what(), control_panel::localization().message("QSCP-006019"));
    }
    try {
        // The null status item has to be caught in the constructor, since all later menu calls
        // work through it.
        MenuImpNative menu(*broken, "icon");
        ADD_FAILURE() << "a menu without status item";
    } catch (const BasicException& error) {
        EXPECT_STREQ(error.what(), control_panel::localization().message("QSCP-006002"));
    }
}

TEST_F(WidgetsTest, TooltipsAndCheckBoxStatesById)
{
    // An empty wide literal next to the narrow macro joins with it into one wide literal, which
    // matches the function's result.
    EXPECT_EQ(getTooltipText(OPEN_DOCUMENTATION), L"" ORVEX_DOCUMENTATION_LINK);
    EXPECT_EQ(getTooltipText(OPEN_ORVEXCOM), L"" ORVEX_ORVEXCOM_LINK);
    EXPECT_EQ(getTooltipText(OPEN_OFFER), L"" ORVEX_OFFER_LINK);
    // This tooltip is built from the server's address, which is empty while the server is stopped.
    EXPECT_EQ(getTooltipText(OPEN_TEST_WEBPAGE), control_panel::getLink(""));
    // The last id has no command behind it, which shows that unknown values also give an empty
    // text instead of an error.
    for (COMMAND_ID id : {NO_COMMAND, OPEN_ZIP_WITH_INFO, CLEAR_SAVED_PASSWORDS, static_cast<COMMAND_ID>(99)})
        EXPECT_EQ(getTooltipText(id), L"") << id;
    // An id other than the port auto-selection reads as unchecked.
    EXPECT_FALSE(getCheckBoxStateById(26));
    // no core library here: the port auto-selection reads as on
    EXPECT_TRUE(getCheckBoxStateById(widget_id::PORT_AUTOSELECT));
}

// --- the menu

class MenuTest : public WidgetsTest
{
  protected:
    // Makes the menu on first use, so a test decides when the status item appears. Helpers that
    // read the status item need this to have been called before.
    MenuImpNative& menu()
    {
        if (!menu_)
            menu_ = std::make_unique<MenuImpNative>(*toolkit_, "icon.png");
        return *menu_;
    }
    // The default action does nothing, for tests that look only at the entries.
    MenuItem item(COMMAND_ID id, const char* code, std::function<void()> action = [] {})
    {
        return MenuItem{code, probe(id, std::move(action))};
    }
    // Lists the menu's own items, which hold no separators, in contrast to tags(), which reads
    // what the back-end shows.
    std::vector<COMMAND_ID> modelIds()
    {
        std::vector<COMMAND_ID> ids;
        for (const auto& entry : menu().menuItems())
            ids.push_back(itemId(entry));
        return ids;
    }
    std::vector<std::optional<int>> tags()
    {
        // A separator carries no tag and appears as an empty optional, so the list shows both the
        // order and the separators.
        std::vector<std::optional<int>> list;
        for (const auto& entry : toolkit_->statusItem()->entries())
            list.push_back(entry.tag);
        return list;
    }
    // Belongs to the derived fixture and is therefore destroyed before the back-end it was built
    // on.
    std::unique_ptr<MenuImpNative> menu_;
};

TEST_F(MenuTest, ThreeItemsMakeSixEntriesAndStartIsReplacedByStopInPlace)
{
    menu().addItem(item(SHOW_WINDOW, "QSCP-003001"));
    menu().addItem(item(START_SERVER, "QSCP-000001"));
    menu().addItem(item(EXIT_PANEL, "QSCP-003002"));
    // Tags are the command ids, here 4 for show, 1 for start and 6 for exit, each followed by its
    // separator.
    EXPECT_EQ(tags(), (std::vector<std::optional<int>>{4, {}, 1, {}, 6, {}}));
    // Start sits at index 2, and stop has to take exactly that index without adding a second
    // separator.
    menu().replaceItem(START_SERVER, item(STOP_SERVER, "QSCP-000002"));
    EXPECT_EQ(tags(), (std::vector<std::optional<int>>{4, {}, 2, {}, 6, {}}));
    EXPECT_EQ(toolkit_->menuTitles(),
              (std::vector<std::string>{shown("QSCP-003001"), "-", shown("QSCP-000002"), "-", shown("QSCP-003002"), "-"}));
    // The item list must keep the same order as the status menu, or later lookups and the shown
    // entries would disagree.
    EXPECT_EQ(modelIds(), (std::vector<COMMAND_ID>{SHOW_WINDOW, STOP_SERVER, EXIT_PANEL}));
}

// The server is stopped: a menu offering stop gets start in its place; one offering start keeps it.
TEST_F(MenuTest, TheRefreshOffersStartWhileTheServerIsStopped)
{
    menu().addItem(item(SHOW_WINDOW, "QSCP-003001"));
    // Deliberately the wrong offer for a stopped server, so the refresh has something to replace.
    menu().addItem(item(STOP_SERVER, "QSCP-000002"));
    menu().addItem(item(EXIT_PANEL, "QSCP-003002"));
    menu().update();
    EXPECT_EQ(tags(), (std::vector<std::optional<int>>{4, {}, 1, {}, 6, {}}));
    EXPECT_EQ(menu().findMenuItem(START_SERVER).textCode, "QSCP-000001");
    toolkit_->clearTranscript();
    menu().update();
    // Start is already offered, so the second refresh must not touch the status menu at all; it
    // would otherwise rebuild the entry at every tick.
    EXPECT_TRUE(toolkit_->transcript().empty());
}

TEST_F(MenuTest, AnEmptyMenuIsNotRefreshed)
{
    // Creates the menu now, so that its creation is not in the transcript checked below.
    menu();
    toolkit_->clearTranscript();
    // There is neither a start nor a stop entry to exchange, so the refresh has to return before
    // looking for one.
    menu().update();
    EXPECT_TRUE(toolkit_->transcript().empty());
    EXPECT_TRUE(menu().menuItems().empty());
}

TEST_F(MenuTest, ARepeatedIdIsRefusedAndAnAbsentOneRemovesNothing)
{
    menu().addItem(item(SHOW_WINDOW, "QSCP-003001"));
    try {
        menu().addItem(item(SHOW_WINDOW, "QSCP-003002"));
        ADD_FAILURE() << "repeated id accepted";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "menu item exist");
    }
    // Adding at a given position makes the same check for repeated ids as adding at the end.
    EXPECT_THROW(menu().addItem(item(SHOW_WINDOW, "QSCP-003002"), 0), std::logic_error);
    // The refused items left neither an entry nor a stray separator.
    EXPECT_EQ(tags(), (std::vector<std::optional<int>>{4, {}}));
    menu().removeItem(EXIT_PANEL);
    EXPECT_EQ(tags(), (std::vector<std::optional<int>>{4, {}}));
    menu().removeItem(SHOW_WINDOW);
    // Removing an item takes its separator with it; otherwise one empty tag would remain.
    EXPECT_TRUE(tags().empty());
    try {
        menu().findMenuItem(SHOW_WINDOW);
        ADD_FAILURE() << "found a removed entry";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "menu item not found");
    }
}

TEST_F(MenuTest, CommandProcessingRunsTheEntrysCommand)
{
    int runs = 0;
    menu().addItem(item(SHOW_WINDOW, "QSCP-003001", [&] { ++runs; }));
    menu().addItem(item(EXIT_PANEL, "QSCP-003002", [] { throw std::runtime_error("broken"); }));
    EXPECT_TRUE(menu().commandProcessing(SHOW_WINDOW));
    EXPECT_EQ(runs, 1);
    // False covers both a command that threw and an id that is not in the menu, so callers cannot
    // tell the two apart.
    EXPECT_FALSE(menu().commandProcessing(EXIT_PANEL));
    EXPECT_FALSE(menu().commandProcessing(START_SERVER));
    // picked in the status menu; a throwing command stays inside
    run({menuEntry(0), menuEntry(2)});
    // One run came from the direct call and one from picking index 0. Index 2 is the throwing exit
    // entry, because index 1 is a separator.
    EXPECT_EQ(runs, 2);
}

TEST_F(MenuTest, RelabellingRetitlesTheEntriesNotTheSeparators)
{
    menu().addItem(item(SHOW_WINDOW, "QSCP-003001"));
    menu().addItem(item(EXIT_PANEL, "QSCP-003002"));
    // Changing the language alone leaves the titles as they are; updateText looks them up again
    // from the codes kept in the items. TearDown switches back to Russian.
    control_panel::setLanguage(Language::EN);
    menu().updateText();
    EXPECT_EQ(toolkit_->menuTitles(), (std::vector<std::string>{"Control panel", "-", "Exit", "-"}));
    // Disabling acts on the status item as a whole, not on single entries.
    menu().disable();
    EXPECT_FALSE(toolkit_->statusItem()->enabled());
    menu().enable();
    EXPECT_TRUE(toolkit_->statusItem()->enabled());
}

} // namespace
