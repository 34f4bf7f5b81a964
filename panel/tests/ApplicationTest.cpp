// The application's commands, its window and menu built from a layout on the scripted back-end, and the
// removal of an installation. The server never runs here; starting and uninstalling for real is the
// end-to-end test's.

#include "base/fs/Catalog.h"
#include "base/fs/tests/TestSupport.h"
#include "base/system/Installation.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/remote/RemoteToolkit.h"
#include "dialogs/toolkit/scripted/ScriptedPanel.h"
#include "panel/src/app/ApplicationImp.h"
#include "panel/src/app/PanelBackEnd.h"
#include "panel/src/app/SingleInstance.h"
#include "panel/src/app/Uninstallation.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace
{

namespace fs = std::filesystem;
using namespace toolkit::scripted;
using control_panel::uninstallation::Targets;

// Set-up shared by every test of the program: the cached installation path becomes a temporary
// folder and the installed toolkit is the one without a display. A test that installs another
// toolkit replaces it for the whole process.
class InstallationFolder : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        orvex_signer::m_installPathCache = folder_.path();
        toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    }
    void TearDown() override { toolkit::install(nullptr); }

  private:
    testsupport::TempFolder folder_;
};

// The variable only serves to run the registration during static initialization, before the tests
// start. googletest takes ownership of the environment and deletes it, so the new has no delete
// here.
const auto* const installation = ::testing::AddGlobalTestEnvironment(new InstallationFolder);

// A button entry with a fixed place, size and catalogue text. With withTab false the member
// "tabIndex" is left out, which the WidgetInfo conversion reads with at() and so refuses.
std::string widgetJson(int id, int commandId, bool withTab = true)
{
    return "{\"id\": " + std::to_string(id) + ", \"text\": \"QSCP-000001\"," +
           (withTab ? "\"tabIndex\": 0," : "") +
           "\"disposition\": {\"position\": {\"x\": 10, \"y\": 10}, \"size\": {\"x\": 80, \"y\": 20}}, "
           "\"commandId\": " +
           std::to_string(commandId) + "}";
}

// A layout with the given buttons (id, command) and menu entries (command ids).
std::shared_ptr<utils::AppDataManager> layoutWith(const testsupport::TempFolder& folder, const std::string& buttons,
                                                  const std::vector<int>& menu)
{
    std::string items;
    // The comma goes in front of each entry but the first. The text cycles through three codes:
    // command 4 gives 1 + 4 % 3 = 2, so "QSCP-003002", and command 6 gives "QSCP-003001".
    for (const int id : menu)
        items += std::string(items.empty() ? "" : ",") + "{\"commandId\": " + std::to_string(id) +
                 ", \"text\": \"QSCP-00300" + std::to_string(1 + id % 3) + "\"}";
    const std::string path = folder.path() + "/layout.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the manager below reads it.
    std::ofstream(path) << "{\"window\": {\"title\": \"QSCP-001001\", \"size\": {\"x\": 300, \"y\": 200},"
                           " \"statusIconName\": \"QSHStatusIcon\", \"updateTime\": 1},"
                           " \"menu\": {\"items\": ["
                        << items << "]}, \"widgets\": {\"buttons\": [" << buttons << "]}}";
    return std::make_shared<utils::AppDataManager>(path, [] { return control_panel::OrvexSignerHost::Info{}; });
}

// What one test's application is built over. Tests declare it ahead of the application, so the
// application is destroyed first, while the folder and the scripted back-end still exist.
struct Fixture {
    testsupport::TempFolder folder;
    std::shared_ptr<ScriptedPanelToolkit> toolkit = std::make_shared<ScriptedPanelToolkit>();

    // Throws whatever building the application throws. Each call writes layout.json anew in the
    // same folder, so one fixture can try several layouts in turn. The removal targets lie in that
    // folder too, away from a real installation.
    std::unique_ptr<ApplicationImp> make(const std::string& buttons, const std::vector<int>& menu)
    {
        return std::make_unique<ApplicationImp>(toolkit, layoutWith(folder, buttons, menu),
                                                Targets{folder.path() + "/host", folder.path() + "/bundle", {}});
    }
};

TEST(ApplicationCommands, EveryIdFromZeroTo26)
{
    Fixture fixture;
    auto app = fixture.make("", {});
    // The ids createCommand accepts. The ones left over, 7, 20 to 23 and 26, have to throw; 7 is
    // uninstallation, which is known to the application but not handed out as a command. 0 stands
    // for no command and gives null without an error.
    const std::set<int> made{1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 24, 25};
    for (int id = 0; id <= 26; ++id) {
        SCOPED_TRACE(id);
        if (id == 0) {
            EXPECT_EQ(app->createCommand(NO_COMMAND), nullptr);
        } else if (made.count(id) != 0) {
            const auto command = app->createCommand(static_cast<COMMAND_ID>(id));
            ASSERT_NE(command, nullptr);
            EXPECT_EQ(command->id(), id);
        } else {
            EXPECT_THROW(app->createCommand(static_cast<COMMAND_ID>(id)), std::invalid_argument);
        }
    }
}

TEST(ApplicationCommands, WindowExitAndPlaceholders)
{
    Fixture fixture;
    auto app = fixture.make("", {});
    auto* window = fixture.toolkit->window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    app->createCommand(SHOW_WINDOW)->execute();
    EXPECT_TRUE(window->isVisible());
    app->createCommand(HIDE_WINDOW)->execute();
    EXPECT_FALSE(window->isVisible());

    // Showing and hiding the window may have left entries behind. From here on the transcript
    // holds just what the commands below cause: nothing for the placeholders, so the exit's entry
    // is the only one at the end.
    fixture.toolkit->clearTranscript();
    for (const auto id : {PLACEHOLDER_17, PLACEHOLDER_18, PLACEHOLDER_19, PLACEHOLDER_24, PLACEHOLDER_25})
        app->createCommand(id)->execute();
    EXPECT_TRUE(fixture.toolkit->transcript().empty());

    app->createCommand(EXIT_PANEL)->execute();
    EXPECT_EQ(fixture.toolkit->transcript(), std::vector<std::string>{"main loop quits"});
}

TEST(ApplicationCommands, AFailingCommandIsShownAndGoesNoFurther)
{
    struct Failing : Command {
        Failing() : Command(START_SERVER) {}
        void execute() override { throw std::runtime_error("broken"); }
    };
    // The wrapper reports the id of the command it holds and stops the exception inside execute(),
    // so a failing action doesn't unwind through whoever triggered it.
    ReportingCommand command(std::make_shared<Failing>());
    EXPECT_EQ(command.id(), START_SERVER);
    EXPECT_NO_THROW(command.execute());
}

TEST(ApplicationWindow, ButtonsGetTheirCommandsAndTheMenuItsEntries)
{
    Fixture fixture;
    // Button 8 has command 0, for which createCommand gives null; the window must still be built
    // with it. The menu's ids are out of numeric order so that a sorted menu would fail the check
    // below.
    auto app = fixture.make(widgetJson(7, 1) + "," + widgetJson(8, 0), {4, 20, 1, 7, 6});
    const auto* window = fixture.toolkit->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(static_cast<bool>(window->widget(7).action));
    // the entry of command 20 is left out; uninstallation (7) is a menu entry
    const auto* menu = fixture.toolkit->statusItem();
    ASSERT_NE(menu, nullptr);
    std::vector<int> tags;
    for (const auto& entry : menu->entries())
        if (entry.tag)
            tags.push_back(*entry.tag);
    // The tags are the command ids in the layout's order. Four of the menu's eight entries carry
    // one; the other four are untagged, which is why the loop tests the tag before reading it.
    EXPECT_EQ(tags, (std::vector<int>{4, 1, 7, 6}));
    EXPECT_EQ(menu->entries().size(), 8u);
}

TEST(ApplicationWindow, WidgetsThatEndStartUp)
{
    // make() itself throws, since the buttons get their commands while the application is built:
    // one unusable widget ends the start-up. The menu is more lenient, where the entry of command
    // 20 is just left out.
    Fixture fixture;
    // uninstallation exists only in the menu
    EXPECT_THROW(fixture.make(widgetJson(7, 7), {}), std::invalid_argument);
    EXPECT_THROW(fixture.make(widgetJson(7, 20), {}), std::invalid_argument);
    // a widget without its tab
    EXPECT_THROW(fixture.make(widgetJson(7, 1, false), {}), std::exception);
}

TEST(ApplicationWindow, UninstallAnsweredNoChangesNothing)
{
    Fixture fixture;
    auto app = fixture.make("", {4, 7});
    // The folder has to exist beforehand, or its presence at the end would prove nothing about the
    // answer.
    fs::create_directories(fixture.folder.path() + "/host");
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>()); // no display: the answer is no
    app->uninstall();
    EXPECT_TRUE(fs::exists(fixture.folder.path() + "/host"));
    // The status item is usable after the refusal, so the user can go on working with the menu.
    EXPECT_TRUE(fixture.toolkit->statusItem()->enabled());
}

TEST(ApplicationText, UninstallErrorIsInTheStartingLanguage)
{
    EXPECT_NE(UNINSTALL_ERR_MESSAGE.find("ORVEX Darezu"), std::string::npos);
    // No "%1" may be left: the placeholder must already have been filled in when the constant was
    // made.
    EXPECT_EQ(UNINSTALL_ERR_MESSAGE.find("%1"), std::string::npos);
    // Russian in Windows-1251: letters above 0xBF
    EXPECT_GT(static_cast<unsigned char>(UNINSTALL_ERR_MESSAGE[0]), 0xBF);
}

// The removal of an installation.
class Removal : public ::testing::Test
{
  protected:
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
    // The host folder, the bundle, two single files and the path of the dialog host inside the
    // bundle. removeAll leaves that last one in place for removeLast. install() doesn't create it,
    // so a test that needs the host writes it itself.
    Targets targets() const
    {
        return Targets{path("home/host"), path("home/bundle"), {path("home/entry.desktop"), path("home/agent.plist")},
                       path("home/bundle/Contents/MacOS/ORVEXDialogHost")};
    }
    // Folders come before the files in them, because an output stream creates a file but not its
    // folder.
    void install() const
    {
        fs::create_directories(path("home/host/logs"));
        std::ofstream(path("home/host/logs/a.log")) << "x";
        fs::create_directories(path("home/bundle/Contents"));
        std::ofstream(path("home/entry.desktop")) << "x";
        std::ofstream(path("home/agent.plist")) << "x";
    }

    testsupport::TempFolder folder_;
};

TEST_F(Removal, EverythingGoes)
{
    install();
    EXPECT_TRUE(control_panel::uninstallation::removeAll(targets()));
    EXPECT_TRUE(control_panel::uninstallation::removeLast(targets()));
    // symlink_status looks at the name itself. A plain exists() follows links and would report a
    // dangling link as gone.
    for (const auto& name : {"home/host", "home/bundle", "home/entry.desktop", "home/agent.plist"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(path(name)))) << name;
}

// The uninstallation's error is shown through the dialog host: everything else goes first, and the host
// is still there to show it.
TEST_F(Removal, TheDialogHostGoesLast)
{
    install();
    fs::create_directories(path("home/bundle/Contents/MacOS"));
    fs::create_directories(path("home/bundle/Contents/Resources"));
    for (const char* file : {"home/bundle/Contents/MacOS/ORVEXDialogHost", "home/bundle/Contents/MacOS/QSHControlPanel",
                             "home/bundle/Contents/Resources/layout.json", "home/bundle/Contents/Info.plist"})
        std::ofstream(path(file)) << "x";
    // The pipe makes removeAll fail, which is the case where an error must be shown and the dialog
    // host is needed for it.
    ASSERT_EQ(::mkfifo(path("home/host/logs/pipe").c_str(), 0600), 0);
    EXPECT_FALSE(control_panel::uninstallation::removeAll(targets()));
    EXPECT_TRUE(fs::exists(path("home/bundle/Contents/MacOS/ORVEXDialogHost")));
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(path("home/bundle")))
        left.insert(entry.path().string());
    // Only the host and the two folders leading to it remain. The panel's own program beside it,
    // the Resources folder and Info.plist are gone.
    EXPECT_EQ(left, (std::set<std::string>{path("home/bundle/Contents"), path("home/bundle/Contents/MacOS"),
                                            path("home/bundle/Contents/MacOS/ORVEXDialogHost")}));
    // removeLast answers for its own part alone: it succeeds although the host folder still holds
    // the pipe.
    EXPECT_TRUE(control_panel::uninstallation::removeLast(targets()));
    EXPECT_FALSE(fs::exists(path("home/bundle")));

    // the installed targets name the host the panel's messages start
    EXPECT_EQ(control_panel::uninstallation::installedTargets("/h", filesys::catalog::userHome()).dialogHost,
              toolkit::remote::installedHostPath());
}

// A bundle's folder that is a link goes as a link, even where the host's path leads through it.
TEST_F(Removal, ALinkOnTheWayToTheDialogHostGoesAsALink)
{
    install();
    fs::create_directories(path("elsewhere/MacOS"));
    std::ofstream(path("elsewhere/MacOS/ORVEXDialogHost")) << "kept";
    fs::remove(path("home/bundle/Contents"));
    // The dialog host's path now leads through the link to a file outside the bundle. Sparing the
    // host by its path would leave the link standing, and descending through it would delete the
    // file elsewhere.
    fs::create_directory_symlink(path("elsewhere"), path("home/bundle/Contents"));
    EXPECT_TRUE(control_panel::uninstallation::removeAll(targets()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("home/bundle/Contents"))));
    EXPECT_TRUE(fs::exists(path("elsewhere/MacOS/ORVEXDialogHost")));
    EXPECT_TRUE(control_panel::uninstallation::removeLast(targets()));
}

TEST_F(Removal, WhatIsAlreadyGoneCountsAsRemoved)
{
    install();
    // The bundle and one of the two files are missing beforehand, the rest is there. The result
    // depends on what is left at the end, not on whether each target was found.
    fs::remove_all(path("home/bundle"));
    fs::remove(path("home/agent.plist"));
    EXPECT_TRUE(control_panel::uninstallation::removeAll(targets()));
    EXPECT_FALSE(fs::exists(path("home/host")));
}

TEST_F(Removal, AHostFolderThatStaysStillLetsTheOthersGo)
{
    install();
    // a pipe is never removed, so its folder stays
    ASSERT_EQ(::mkfifo(path("home/host/logs/pipe").c_str(), 0600), 0);
    // False because of the host folder alone. The failure doesn't end the run, so the bundle and
    // both files are still dealt with.
    EXPECT_FALSE(control_panel::uninstallation::removeAll(targets()));
    EXPECT_TRUE(control_panel::uninstallation::removeLast(targets()));
    EXPECT_TRUE(fs::exists(path("home/host/logs/pipe")));
    EXPECT_FALSE(fs::exists(path("home/bundle")));
    EXPECT_FALSE(fs::exists(path("home/entry.desktop")));
    EXPECT_FALSE(fs::exists(path("home/agent.plist")));
}

TEST_F(Removal, LinksGoAsLinks)
{
    install();
    fs::create_directories(path("elsewhere/inside"));
    std::ofstream(path("elsewhere/inside/file")) << "kept";
    fs::remove_all(path("home/bundle"));
    // Two places for a link: a target that is itself one, and one met while a folder is emptied.
    // In both the link goes and the file behind it stays.
    fs::create_directory_symlink(path("elsewhere"), path("home/bundle"));
    fs::create_directory_symlink(path("elsewhere/inside"), path("home/host/logs/link"));
    EXPECT_TRUE(control_panel::uninstallation::removeAll(targets()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("home/bundle"))));
    EXPECT_TRUE(fs::exists(path("elsewhere/inside/file")));
}

// takeLock gives 1 when this process holds the lock, 0 when another one does and -1 when the lock
// file can't be opened, here because its folder doesn't exist.
TEST(SingleInstanceLock, OneHolderAtATime)
{
    testsupport::TempFolder folder;
    const std::string lock = folder.path() + "/panel.lock";
    EXPECT_EQ(control_panel::single_instance::takeLock(folder.path() + "/missing/panel.lock"), -1);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    testsupport::TestChild child;
    if (child.inChild()) {
        // another process takes the lock and holds it until it ends
        const char taken = control_panel::single_instance::takeLock(lock) == 1 ? '1' : '0';
        (void)!::write(ready[1], &taken, 1);
        ::pause();
        ::_exit(0);
    }
    char taken = 0;
    // The read blocks until the child has tried for the lock, so the attempt below can't come
    // before the child's.
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, '1');
    EXPECT_EQ(control_panel::single_instance::takeLock(lock), 0);
    // The lock ends with the process that holds it; the lock file needs no cleaning up before the
    // next holder.
    child.end();
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(control_panel::single_instance::takeLock(lock), 1);
    // The same path gave -1 at the start. Now that the lock is held, the answer is 1 and the path
    // no longer matters.
    EXPECT_EQ(control_panel::single_instance::takeLock(folder.path() + "/missing/panel.lock"), 1)
        << "a held lock is kept for the process's life";
}

} // namespace

// The tests build the application over their own back-end.
std::shared_ptr<toolkit::PanelToolkit> createPanelToolkit()
{
    // Null is enough, since Fixture::make passes the scripted back-end to the constructor.
    return nullptr;
}
