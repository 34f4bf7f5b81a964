// The shipped panel's window on GTK, each case in a child process with a virtual display of its own (of
// the screen size the case names): the Information tab's values show whole inside their frames in either
// language, and the held sites and the port auto-selection box follow the property file that other
// processes write (the real core library in the test user's home).

#include "api/testing/ApiTestSupport.h"
#include "base/fs/Catalog.h"
#include "base/fs/tests/TestSupport.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "dialogs/host/tests/VirtualDisplay.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/WindowHolds.h"
#include "panel/widgets/gtk/GtkPanelToolkit.h"
#include "panel/widgets/gtk/tests/WidgetNamed.h"
#include "panel/widgets/tests/PanelFromLayout.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <pwd.h>
#include <sched.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using nlohmann::json;

// The tab panel and the widgets of the Information tab (2) whose values the layout places.
constexpr int TABS = 13;
constexpr int INFORMATION_TAB = 2;

// Runs body in a child process on a virtual display of its own with GTK opened on it; as the test user
// (in a fresh home) when asked. Failures inside are the child's and end in its exit status.
void onOwnDisplay(const std::string& screen, bool asTestUser, const std::function<void()>& body)
{
    const auto run = [&] {
        // the parent may have asked for its own installation folder: the child's user has another
        orvex_signer::m_installPathCache.clear();
        const VirtualDisplay display(screen);
        if (!gtk_init_check(nullptr, nullptr)) {
            ADD_FAILURE() << "GTK cannot open the display";
            return false;
        }
        body();
        return !::testing::Test::HasFailure();
    };
    if (asTestUser) {
        apitest::asTestUser([&] { run(); });
        return;
    }
    testsupport::TestChild child;
    if (child.inChild()) {
        bool ok = false;
        try {
            ok = run();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the child threw: %s\n", error.what());
        }
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed in its child (output above)";
}

// Runs GTK's loop until the condition holds, counting rounds as well as the clock; whether it holds.
bool iterateUntil(const std::function<bool()>& condition)
{
    constexpr int ROUND_MS = 5;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; !condition() && (round < 20000 / ROUND_MS || std::chrono::steady_clock::now() < deadline);
         ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ROUND_MS));
    }
    return condition();
}

// Lets GTK lay out and draw what changed.
void settle()
{
    for (int round = 0; round < 20; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

GtkWidget* panelTop()
{
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    g_list_free(windows);
    return found;
}

GtkWidget* widgetById(int id)
{
    return widgetNamed(panelTop(), "panel-widget-" + std::to_string(id));
}

// The shipped layout with the refresh timer set far off: the case ticks the window itself, so that it
// counts the ticks.
std::string quietLayout(const std::string& folder)
{
    std::ifstream in(SHIPPED_LAYOUT);
    json layout = json::parse(in);
    layout["window"]["updateTime"] = 3600;
    const std::string path = folder + "/QSHControlPanel.json";
    std::ofstream(path) << layout.dump();
    return path;
}

// The shipped panel on GTK, shown, with message boxes recorded by a scripted toolkit.
class ShippedPanel
{
  public:
    explicit ShippedPanel(const std::string& layoutFolder)
    {
        messages_->addPanelAnswers(std::vector<toolkit::scripted::PanelAnswer>(8, toolkit::scripted::ok()));
        toolkit::install(messages_);
        // the server is neither started nor found here
        control_panel::OrvexSignerHost::instanceWithoutStart();
        layout_ = std::make_unique<utils::AppDataManager>(quietLayout(layoutFolder),
                                                          [] { return control_panel::OrvexSignerHost::Info{}; });
        window_ = buildPanel(toolkit_, *layout_);
        window_->show();
        EXPECT_TRUE(iterateUntil([] { return panelTop() != nullptr && gtk_widget_get_mapped(panelTop()); }));
    }
    ~ShippedPanel() { toolkit::install(nullptr); }
    ShippedPanel(const ShippedPanel&) = delete;
    ShippedPanel& operator=(const ShippedPanel&) = delete;

    // One run of the window's timer.
    void tick()
    {
        window_->imp()->update();
        settle();
    }
    void showTab(int tab)
    {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(widgetById(TABS)), tab);
        tick();
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> boxes;
        for (const auto& line : messages_->transcript())
            if (line.rfind("message box", 0) == 0)
                boxes.push_back(line);
        return boxes;
    }

  private:
    std::shared_ptr<toolkit::scripted::ScriptedToolkit> messages_ = std::make_shared<toolkit::scripted::ScriptedToolkit>();
    std::shared_ptr<toolkit::gtk::GtkPanelToolkit> toolkit_ = std::make_shared<toolkit::gtk::GtkPanelToolkit>();
    std::unique_ptr<utils::AppDataManager> layout_;
    std::unique_ptr<Window> window_;
};

GdkRectangle inTop(GtkWidget* widget)
{
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, panelTop(), 0, 0, &x, &y);
    return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

bool contains(const GdkRectangle& outer, const GdkRectangle& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string describe(const GdkRectangle& box)
{
    return "(" + std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x" +
           std::to_string(box.height) + ")";
}

// What the widget placed in the window takes: the label's scroller, or the control itself.
GtkWidget* placed(GtkWidget* widget)
{
    GtkWidget* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    return scroller != nullptr ? scroller : widget;
}

// Every line of the label's text lies whole inside the part of the window the frame shows.
void expectWhole(GtkWidget* label, GtkWidget* frame, const std::string& what)
{
    const GdkRectangle shown = inTop(frame);
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    int offsetX = 0;
    int offsetY = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(label), &offsetX, &offsetY);
    GtkAllocation allocation;
    gtk_widget_get_allocation(label, &allocation);
    PangoLayoutIter* line = pango_layout_get_iter(layout);
    int index = 0;
    do {
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(line, &ink, &logical);
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(label, panelTop(), offsetX - allocation.x + PANGO_PIXELS(logical.x),
                                         offsetY - allocation.y + PANGO_PIXELS(logical.y), &x, &y);
        const GdkRectangle box{x, y, PANGO_PIXELS(logical.width), PANGO_PIXELS(logical.height)};
        EXPECT_TRUE(contains(shown, box)) << what << ": line " << index << " at " << describe(box)
                                          << " is not whole inside its frame " << describe(shown) << ": "
                                          << gtk_label_get_text(GTK_LABEL(label));
        ++index;
    } while (pango_layout_iter_next_line(line));
    pango_layout_iter_free(line);
}

// The core library stand-in as the installation's, handing out the given id and version.
void installFakeCore(const std::string& host, const json& script)
{
    fs::create_directories(host + "/conf");
    fs::create_directories(host + "/logs");
    fs::copy_file(FAKE_CORE, host + "/libORVEXSigner.so", fs::copy_options::overwrite_existing);
    std::ofstream(host + "/core-script.json") << script.dump();
    ::setenv("FAKE_CORE_SCRIPT", (host + "/core-script.json").c_str(), 1);
}

struct InformationCase {
    std::string screen;
    Language language;
};

class InformationTabTest : public ::testing::TestWithParam<InformationCase>
{
};

// The Information tab with an installation id of 64 digits (four lines) and the library's version: every
// value shows whole inside its frame, each frame keeps the layout's size inside the window, and no two
// frames of the tab overlap.
TEST_P(InformationTabTest, EveryValueShowsWholeInsideItsFrame)
{
    const InformationCase tested = GetParam();
    onOwnDisplay(tested.screen, false, [&] {
        const testsupport::TempFolder host;
        orvex_signer::m_installPathCache = host.path();
        installFakeCore(host.path(), {{"installId", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"}});
        control_panel::setLanguage(tested.language);
        ShippedPanel panel(host.path());
        panel.showTab(INFORMATION_TAB);
        ASSERT_TRUE(iterateUntil([] { return gtk_widget_get_mapped(widgetById(31)); }));
        EXPECT_NE(std::string(gtk_label_get_text(GTK_LABEL(widgetById(31)))).find("67 89 AB CD EF"),
                  std::string::npos);
        if (const char* shots = std::getenv("ORVEX_PANEL_SCREENSHOTS")) {
            const std::string name = std::string(shots) + "/information-" + tested.screen + "-" +
                                     (tested.language == Language::EN ? "en" : "ru") + ".png";
            EXPECT_EQ(std::system(("import -window root '" + name + "'").c_str()), 0);
        }
        const GdkRectangle window{0, 0, gtk_widget_get_allocated_width(panelTop()),
                                  gtk_widget_get_allocated_height(panelTop())};
        std::vector<std::pair<int, GdkRectangle>> frames;
        for (const int id : {14, 16, 17, 18, 28, 29, 30, 31, 32, 33}) {
            GtkWidget* widget = widgetById(id);
            ASSERT_NE(widget, nullptr) << id;
            if (!gtk_widget_is_visible(placed(widget)))
                continue;
            const GdkRectangle frame = inTop(placed(widget));
            EXPECT_TRUE(contains(window, frame)) << id << " " << describe(frame);
            for (const auto& [other, otherFrame] : frames) {
                GdkRectangle common;
                EXPECT_FALSE(gdk_rectangle_intersect(&frame, &otherFrame, &common))
                    << id << " " << describe(frame) << " covers " << other << " " << describe(otherFrame);
            }
            frames.emplace_back(id, frame);
            GtkWidget* label = GTK_IS_LABEL(widget) ? widget : gtk_bin_get_child(GTK_BIN(widget));
            if (label != nullptr && GTK_IS_LABEL(label) && *gtk_label_get_text(GTK_LABEL(label)) != '\0')
                expectWhole(label, placed(widget), std::to_string(id));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(ScreensAndLanguages, InformationTabTest,
                         ::testing::Values(InformationCase{"1024x768x24", Language::RU},
                                           InformationCase{"1024x768x24", Language::EN},
                                           InformationCase{"800x600x24", Language::RU},
                                           InformationCase{"800x600x24", Language::EN}),
                         [](const auto& info) {
                             return info.param.screen.substr(0, info.param.screen.rfind('x')) +
                                    (info.param.language == Language::EN ? "_en" : "_ru");
                         });

// --- the property file, with the real core library in the test user's home

// The built core library as the test user's installation's (linked, where the disk is small).
void installCore(bool linked = false)
{
    const std::string host = orvex_signer::installPath();
    fs::create_directories(host + "/conf");
    fs::create_directories(host + "/logs");
    if (linked)
        fs::create_symlink(ORVEX_SIGNER_LIBRARY, host + "/libORVEXSigner.so");
    else
        fs::copy_file(ORVEX_SIGNER_LIBRARY, host + "/libORVEXSigner.so",
                      fs::copy_options::overwrite_existing);
}

// Another process of the user writes the holds (as the request process does), through the core library.
void holdsWrittenElsewhere(const json& holds)
{
    const pid_t writer = ::fork();
    if (writer == 0) {
        const bool stored = control_panel::writeProperty(control_panel::QS_WINDOWS_HELD, holds);
        ::_exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other writer could not store the holds";
}

json hold(const std::string& site, std::time_t until)
{
    return {{"site", site}, {"until", until}};
}

std::string heldText()
{
    return gtk_label_get_text(GTK_LABEL(widgetById(36)));
}

bool boxChecked()
{
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetById(27))) != FALSE;
}

// Ticks the panel until the condition holds, at most twice; whether it held.
bool withinTwoTicks(ShippedPanel& panel, const std::function<bool()>& condition)
{
    for (int tick = 0; tick < 2 && !condition(); ++tick)
        panel.tick();
    return condition();
}

// A hold written by another process while the panel runs shows within two ticks; a hold whose time is up
// goes; the user's lift takes every hold off the list; the property file replaced, made unreadable and
// removed is followed as well.
TEST(PropertyFileTest, HoldsWrittenElsewhereShowAndTheLiftTakesThemOff)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onOwnDisplay("1024x768x24", true, [] {
        installCore();
        control_panel::setLanguage(Language::EN);
        const std::time_t now = std::time(nullptr);
        ShippedPanel panel(orvex_signer::installPath());
        panel.showTab(1);
        EXPECT_EQ(heldText(), "");

        holdsWrittenElsewhere(json::array({hold("bank.example", now + 600)}));
        EXPECT_TRUE(withinTwoTicks(panel, [] { return heldText().find("bank.example") != std::string::npos; }))
            << heldText();
        // a second write within the same moment: same size, same times as far as the file system tells
        holdsWrittenElsewhere(json::array({hold("bank.exampl2", now + 600)}));
        EXPECT_TRUE(withinTwoTicks(panel, [] { return heldText().find("bank.exampl2") != std::string::npos; }))
            << heldText();
        // one that ends in two seconds goes then, with the file unchanged
        holdsWrittenElsewhere(json::array({hold("pay.example", now + 600), hold("brief.example", std::time(nullptr) + 2)}));
        EXPECT_TRUE(withinTwoTicks(panel, [] { return heldText().find("brief.example") != std::string::npos; }));
        EXPECT_TRUE(iterateUntil([&] {
            panel.tick();
            return heldText().find("brief.example") == std::string::npos;
        }));
        EXPECT_NE(heldText().find("pay.example"), std::string::npos) << heldText();

        // "Let windows show"
        gtk_button_clicked(GTK_BUTTON(widgetById(35)));
        EXPECT_TRUE(withinTwoTicks(panel, [] { return heldText().empty(); })) << heldText();
        EXPECT_TRUE(panel.messages().empty());

        // the file replaced by another, made unreadable, readable again, removed
        const std::string file = filesys::catalog::homePropertyFile();
        holdsWrittenElsewhere(json::array({hold("shop.example", now + 600)}));
        fs::copy_file(file, file + ".copy");
        holdsWrittenElsewhere(json::array());
        EXPECT_TRUE(withinTwoTicks(panel, [] { return heldText().empty(); })) << heldText();
        fs::rename(file + ".copy", file);
        EXPECT_TRUE(
            withinTwoTicks(panel, [] { return heldText().find("shop.example") != std::string::npos; }));
        ::chmod(file.c_str(), 0);
        panel.tick();
        panel.tick();
        ::chmod(file.c_str(), 0600);
        EXPECT_TRUE(
            withinTwoTicks(panel, [] { return heldText().find("shop.example") != std::string::npos; }));
        fs::remove(file);
        EXPECT_TRUE(withinTwoTicks(panel, [] { return heldText().empty(); })) << heldText();
    });
}

// The core library of another process finds the key file damaged: it sets the keys and the settings they
// enciphered aside and stores anew. The information tab, shown all the while, tells when within two ticks.
TEST(PropertyFileTest, KeysSetAsideElsewhereShowOnTheInformationTab)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onOwnDisplay("1024x768x24", true, [] {
        installCore();
        control_panel::setLanguage(Language::EN);
        holdsWrittenElsewhere(json::array());
        ShippedPanel panel(orvex_signer::installPath());
        panel.showTab(INFORMATION_TAB);
        const auto notice = [] { return std::string(gtk_label_get_text(GTK_LABEL(widgetById(33)))); };
        ASSERT_EQ(notice(), "");

        // what the file system shows of it: a damaged file kept under its stamped name, the settings gone
        // from their place and stored again
        const std::string home = filesys::catalog::userHome();
        testsupport::writeText(home + "/.orvexsigner.keys.damaged-20261201-101500", "damaged");
        fs::remove(filesys::catalog::homePropertyFile());
        holdsWrittenElsewhere(json::array());
        EXPECT_TRUE(withinTwoTicks(panel, [&] { return notice().find("2026-12-01 10:15 UTC") != std::string::npos; }))
            << notice();
    });
}

// Many processes add their holds at once: the panel shows what the file holds after the last of them.
TEST(PropertyFileTest, ManyWritersAtOnceEndInWhatTheFileHolds)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onOwnDisplay("1024x768x24", true, [] {
        installCore();
        control_panel::setLanguage(Language::EN);
        ShippedPanel panel(orvex_signer::installPath());
        panel.tick();
        const std::time_t now = std::time(nullptr);
        std::vector<pid_t> writers;
        for (int writer = 0; writer < 8; ++writer) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const json holds = json::array({hold("site" + std::to_string(writer) + ".example", now + 600)});
                ::_exit(control_panel::writeProperty(control_panel::QS_WINDOWS_HELD, holds) ? 0 : 1);
            }
            writers.push_back(pid);
            panel.tick();
        }
        for (const pid_t pid : writers) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto stored = control_panel::readProperty(control_panel::QS_WINDOWS_HELD);
        ASSERT_TRUE(stored && stored->size() == 1) << (stored ? stored->dump() : "none");
        const std::string last = (*stored)[0]["site"].get<std::string>();
        EXPECT_TRUE(withinTwoTicks(panel, [&] { return heldText().find(last) != std::string::npos; })) << heldText();
    });
}

// A write of the port auto-selection that fails (the home read-only, or its file system full) puts the
// box back to what is stored and says that the write failed; the next write that works is kept.
TEST(PropertyFileTest, AFailedWriteOfThePortAutoSelectionPutsTheBoxBack)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onOwnDisplay("1024x768x24", true, [] {
        installCore();
        control_panel::setLanguage(Language::EN);
        ShippedPanel panel(orvex_signer::installPath());
        panel.showTab(1);
        ASSERT_TRUE(boxChecked());
        const auto stored = control_panel::readProperty(control_panel::QS_PORT_AUTOSELECT);
        const std::string home = filesys::catalog::userHome();
        struct stat before {
        };
        ASSERT_EQ(::stat(home.c_str(), &before), 0);
        ::chmod(home.c_str(), 0555);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgetById(27)), FALSE);
        panel.tick();
        ::chmod(home.c_str(), before.st_mode & 07777);
        EXPECT_TRUE(boxChecked());
        EXPECT_EQ(control_panel::readProperty(control_panel::QS_PORT_AUTOSELECT), stored);
        ASSERT_EQ(panel.messages().size(), 1u);
        // the core's own text, in the language the core answers in
        const std::string message = panel.messages()[0];
        EXPECT_TRUE(message.find("Write client property error") != std::string::npos ||
                    message.find("Ошибка записи клиентских свойств") != std::string::npos)
            << message;
        // the put-back state is no change of the user's: nothing more is written
        panel.tick();
        EXPECT_EQ(panel.messages().size(), 1u);

        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgetById(27)), FALSE);
        panel.tick();
        panel.tick();
        EXPECT_FALSE(boxChecked());
        EXPECT_EQ(control_panel::readProperty(control_panel::QS_PORT_AUTOSELECT), json(false));
        // another copy of the panel switches it on again
        const pid_t other = ::fork();
        if (other == 0)
            ::_exit(control_panel::writeProperty(control_panel::QS_PORT_AUTOSELECT, true) ? 0 : 1);
        ::waitpid(other, nullptr, 0);
        EXPECT_TRUE(withinTwoTicks(panel, [] { return boxChecked(); }));
    });
}

// The panel with the real core library, the language "ru" stored and spoken, on its settings tab.
std::unique_ptr<ShippedPanel> panelInRussian()
{
    installCore();
    EXPECT_TRUE(control_panel::writeProperty(control_panel::QS_LANGUAGE, "ru"));
    control_panel::setLanguage(Language::RU);
    auto panel = std::make_unique<ShippedPanel>(orvex_signer::installPath());
    panel->showTab(1);
    return panel;
}

// The entry the language drop-down shows.
int chosen()
{
    return gtk_combo_box_get_active(GTK_COMBO_BOX(widgetById(11)));
}

// A language that cannot be stored (the home read-only) is not taken: the box goes back to the stored
// language, the panel stays in it, and the failure is told once; the next choice that
// is stored is taken.
TEST(PropertyFileTest, ALanguageThatCannotBeStoredIsNotTaken)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onOwnDisplay("1024x768x24", true, [] {
        const auto shown = panelInRussian();
        ShippedPanel& panel = *shown;
        ASSERT_EQ(chosen(), 0);
        const std::string home = filesys::catalog::userHome();
        struct stat before {
        };
        ASSERT_EQ(::stat(home.c_str(), &before), 0);
        ::chmod(home.c_str(), 0555);
        gtk_combo_box_set_active(GTK_COMBO_BOX(widgetById(11)), 1);
        panel.tick();
        ::chmod(home.c_str(), before.st_mode & 07777);
        EXPECT_EQ(chosen(), 0);
        EXPECT_EQ(control_panel::localization().language(), Language::RU);
        EXPECT_EQ(control_panel::readProperty(control_panel::QS_LANGUAGE), json("ru"));
        ASSERT_EQ(panel.messages().size(), 1u);
        EXPECT_NE(panel.messages()[0].find("Ошибка установки языковой локали приложения"), std::string::npos)
            << panel.messages()[0];
        // the put-back choice is no change of the user's: nothing more is written or told
        panel.tick();
        EXPECT_EQ(panel.messages().size(), 1u);

        gtk_combo_box_set_active(GTK_COMBO_BOX(widgetById(11)), 1);
        panel.tick();
        EXPECT_EQ(chosen(), 1);
        EXPECT_EQ(control_panel::localization().language(), Language::EN);
        EXPECT_EQ(control_panel::readProperty(control_panel::QS_LANGUAGE), json("en"));
        EXPECT_EQ(panel.messages().size(), 1u);
    });
}

// Another copy of the panel (or the user's hand) stores a language while the panel shows another: within
// two ticks the panel speaks the stored one and its drop-down shows it, so that picking the other entry
// then stores that one.
TEST(PropertyFileTest, TheLanguageStoredElsewhereIsSpokenAndShown)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onOwnDisplay("1024x768x24", true, [] {
        const auto shown = panelInRussian();
        ShippedPanel& panel = *shown;
        const auto storedElsewhere = [](const char* code) {
            const pid_t writer = ::fork();
            if (writer == 0)
                ::_exit(control_panel::writeProperty(control_panel::QS_LANGUAGE, code) ? 0 : 1);
            int status = 0;
            ::waitpid(writer, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        };
        const auto runLabel = [] {
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(widgetById(7)));
            return std::string(label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label))
                                                                       : "");
        };
        ASSERT_EQ(chosen(), 0);

        storedElsewhere("en");
        EXPECT_TRUE(withinTwoTicks(panel, [&] {
            return chosen() == 1 && control_panel::localization().language() == Language::EN;
        }));
        EXPECT_EQ(runLabel(), "Run");
        // "Русский", the other entry, is a choice of the user's: stored and spoken
        gtk_combo_box_set_active(GTK_COMBO_BOX(widgetById(11)), 0);
        panel.tick();
        EXPECT_EQ(control_panel::readProperty(control_panel::QS_LANGUAGE), json("ru"));
        EXPECT_EQ(control_panel::localization().language(), Language::RU);
        EXPECT_EQ(runLabel(), "Запустить");
        // the panel's own write is no other writer's: nothing changes at the next ticks
        panel.tick();
        panel.tick();
        EXPECT_EQ(chosen(), 0);
        EXPECT_TRUE(panel.messages().empty());
    });
}

// --- a small home of the test user's own, filled

// Runs body as the test user on a display of its own, with a small file system of the test's own as
// the test user's home (the machine's disk is never filled).
void onSmallHome(const std::function<void()>& body)
{
    const passwd* user = ::getpwnam(testsupport::TEST_USER);
    ASSERT_NE(user, nullptr);
    const std::string owner =
        ",mode=0700,uid=" + std::to_string(user->pw_uid) + ",gid=" + std::to_string(user->pw_gid);
    const int status = testsupport::inSmallFileSystem(
        apitest::home(), 1024,
        [&] {
            onOwnDisplay("1024x768x24", true, body);
            return true;
        },
        owner);
    EXPECT_EQ(status, 0);
}

// Whether a message says that the disk is full, in either language (the core library answers in its own).
bool saysDiskFull(const std::string& message)
{
    return message.find("The disk is full") != std::string::npos ||
           message.find("Диск заполнен") != std::string::npos;
}

std::string configurationText()
{
    return testsupport::readText(orvex_signer::installPath() + "/conf/nginx.conf");
}

// With the home full, the level picked cannot be written: the drop-down goes back to the level the
// configuration holds, and the message names the file that could not be written and that the disk is
// full. Once room is made the same level is written; a level another writer puts in the file shows.
TEST(FullHomeTest, ALogLevelThatCannotBeWrittenGoesBack)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onSmallHome([] {
        installCore(true);
        const std::string conf = orvex_signer::installPath() + "/conf/nginx.conf";
        testsupport::writeText(conf, "error_log logs/error.log error;\nevents {}\n");
        control_panel::setLanguage(Language::EN);
        ShippedPanel panel(orvex_signer::installPath());
        panel.showTab(1);
        const auto chosen = [] { return gtk_combo_box_get_active(GTK_COMBO_BOX(widgetById(12))); };
        ASSERT_EQ(chosen(), 0);

        ASSERT_TRUE(testsupport::fillFileSystem(filesys::catalog::userHome(), 0));
        gtk_combo_box_set_active(GTK_COMBO_BOX(widgetById(12)), 1);
        panel.tick();
        EXPECT_EQ(chosen(), 0);
        EXPECT_EQ(configurationText(), "error_log logs/error.log error;\nevents {}\n");
        ASSERT_EQ(panel.messages().size(), 1u);
        EXPECT_NE(panel.messages()[0].find("Error writing file"), std::string::npos) << panel.messages()[0];
        EXPECT_NE(panel.messages()[0].find("nginx.conf"), std::string::npos) << panel.messages()[0];
        EXPECT_TRUE(saysDiskFull(panel.messages()[0])) << panel.messages()[0];

        fs::remove(filesys::catalog::userHome() + "/filler");
        gtk_combo_box_set_active(GTK_COMBO_BOX(widgetById(12)), 1);
        panel.tick();
        EXPECT_EQ(chosen(), 1);
        EXPECT_EQ(configurationText(), "error_log logs/error.log info;\nevents {}\n");
        EXPECT_EQ(panel.messages().size(), 1u);

        // another writer replaces the file
        testsupport::writeText(conf + ".new", "error_log logs/error.log debug;\nevents {}\n");
        fs::rename(conf + ".new", conf);
        EXPECT_TRUE(withinTwoTicks(panel, [&] { return chosen() == 2; }));
        EXPECT_EQ(panel.messages().size(), 1u);
    });
}

// With the home full, letting the held sites' windows show and deleting the saved passwords fail and say
// why: the disk is full.
TEST(FullHomeTest, FailedWritesOfTheButtonsSayTheDiskIsFull)
{
    ORVEX_API_REQUIRE_TEST_USER();
    onSmallHome([] {
        installCore(true);
        control_panel::setLanguage(Language::EN);
        holdsWrittenElsewhere(json::array({hold("bank.example", std::time(nullptr) + 600)}));
        ShippedPanel panel(orvex_signer::installPath());
        panel.showTab(1);
        ASSERT_TRUE(
            withinTwoTicks(panel, [] { return heldText().find("bank.example") != std::string::npos; }));

        ASSERT_TRUE(testsupport::fillFileSystem(filesys::catalog::userHome(), 0));
        gtk_button_clicked(GTK_BUTTON(widgetById(35)));
        panel.tick();
        ASSERT_EQ(panel.messages().size(), 1u);
        EXPECT_NE(panel.messages()[0].find("Failed to let the sites' windows show again"), std::string::npos);
        EXPECT_TRUE(saysDiskFull(panel.messages()[0])) << panel.messages()[0];
        EXPECT_NE(heldText().find("bank.example"), std::string::npos) << "a lift that failed looks done";

        gtk_button_clicked(GTK_BUTTON(widgetById(15)));
        ASSERT_EQ(panel.messages().size(), 2u);
        EXPECT_NE(panel.messages()[1].find("Error deleting saved passwords"), std::string::npos);
        EXPECT_TRUE(saysDiskFull(panel.messages()[1])) << panel.messages()[1];

        fs::remove(filesys::catalog::userHome() + "/filler");
        gtk_button_clicked(GTK_BUTTON(widgetById(35)));
        EXPECT_TRUE(withinTwoTicks(panel, [] { return heldText().empty(); })) << heldText();
        gtk_button_clicked(GTK_BUTTON(widgetById(15)));
        EXPECT_EQ(panel.messages().size(), 2u);
    });
}

// --- the folder opener and the queue table, with the core library stand-in

// "Logs" with an opener that stays (as one whose file manager runs in the foreground): the click is
// answered at once, the opener is reaped when it ends, and nothing is told; an opener that fails at once
// is told at the next tick.
TEST(OpenerTest, TheLogsButtonAnswersAtOnceWhateverTheOpenerDoes)
{
    onOwnDisplay("1024x768x24", false, [] {
        const testsupport::TempFolder host;
        orvex_signer::m_installPathCache = host.path();
        installFakeCore(host.path(), json::object());
        const std::string pidFile = host / "opener.pid";
        ::setenv("RECORDING_OPENER_LOG", (host / "opened").c_str(), 1);
        ::setenv("RECORDING_OPENER_PID", pidFile.c_str(), 1);
        ::setenv("RECORDING_OPENER_STAY", "3", 1);
        control_panel::setLanguage(Language::EN);
        ShippedPanel panel(host.path());
        panel.showTab(0);

        const auto start = std::chrono::steady_clock::now();
        gtk_button_clicked(GTK_BUTTON(widgetById(9)));
        const auto answered = std::chrono::steady_clock::now() - start;
        EXPECT_LT(answered, std::chrono::milliseconds(800));
        ASSERT_TRUE(iterateUntil([&] { return fs::exists(pidFile); }));
        const std::string opener =
            "/proc/" + testsupport::readText(pidFile).substr(0, testsupport::readText(pidFile).find('\n'));
        EXPECT_EQ(testsupport::readText(host / "opened"), host.path() + "/logs\n");
        // it ends by itself and leaves no zombie: its status was collected
        EXPECT_TRUE(iterateUntil([&] { return !fs::exists(opener); })) << opener;
        panel.tick();
        EXPECT_TRUE(panel.messages().empty());

        ::unsetenv("RECORDING_OPENER_STAY");
        ::setenv("RECORDING_OPENER_EXIT", "3", 1);
        gtk_button_clicked(GTK_BUTTON(widgetById(9)));
        EXPECT_TRUE(iterateUntil([&] {
            panel.tick();
            return !panel.messages().empty();
        }));
        ASSERT_EQ(panel.messages().size(), 1u);
        EXPECT_NE(panel.messages()[0].find("Failed to open directory with logs"), std::string::npos);
        panel.tick();
        EXPECT_EQ(panel.messages().size(), 1u);
    });
}

std::string queueNoticeText()
{
    return gtk_label_get_text(GTK_LABEL(widgetById(34)));
}

// The Management tab's notice follows the system's message-queue table (here the test's own IPC
// namespace, filled with queues until no more can be made): a panel started while it is full names it,
// the notice goes once a queue is removed and comes back when the table fills again.
TEST(QueueTableTest, TheNoticeFollowsTheQueueTable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for an IPC namespace of its own";
    testsupport::TestChild child;
    if (child.inChild()) {
        // the X server started below shares the namespace
        if (::unshare(CLONE_NEWIPC) != 0)
            ::_exit(3);
        std::ofstream("/proc/sys/kernel/msgmni") << 16;
        onOwnDisplay("1024x768x24", false, [] {
            const testsupport::TempFolder host;
            orvex_signer::m_installPathCache = host.path();
            installFakeCore(host.path(), json::object());
            control_panel::setLanguage(Language::EN);
            std::vector<int> queues;
            const auto fill = [&] {
                for (int id = 0; (id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600)) != -1;)
                    queues.push_back(id);
                return errno == ENOSPC;
            };
            ASSERT_TRUE(fill());
            ShippedPanel panel(host.path());
            panel.showTab(0);
            EXPECT_NE(queueNoticeText().find("message-queue table is full"), std::string::npos)
                << queueNoticeText();

            ASSERT_EQ(::msgctl(queues.back(), IPC_RMID, nullptr), 0);
            queues.pop_back();
            EXPECT_TRUE(withinTwoTicks(panel, [] { return queueNoticeText().empty(); })) << queueNoticeText();
            ASSERT_TRUE(fill());
            EXPECT_TRUE(withinTwoTicks(panel, [] {
                return queueNoticeText().find("message-queue table is full") != std::string::npos;
            })) << queueNoticeText();
            for (const int id : queues)
                ::msgctl(id, IPC_RMID, nullptr);
        });
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed in its child (output above)";
}

} // namespace
