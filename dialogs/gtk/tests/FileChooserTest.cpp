// The file panels' buttons speak the session's language, as GTK's own texts in the same panel do.
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/tests/GtkDisplayTest.h"

#include <chrono>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>

namespace
{

class FileChooserTest : public GtkDisplayTest
{
  protected:
    void TearDown() override { std::setlocale(LC_ALL, "C.UTF-8"); }

    static std::string buttonText(GtkWidget* chooser, gint response)
    {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
        return button ? gtk_button_get_label(GTK_BUTTON(button)) : "(none)";
    }
};

TEST_F(FileChooserTest, ButtonTextsFollowTheSessionsLanguage)
{
    struct Case {
        const char* locale;
        const char* cancel;
        const char* open;
        const char* save;
    };
    for (const Case& expected : {Case{"ru_RU.UTF-8", "_Отмена", "_Открыть", "_Сохранить"},
                                 Case{"C.UTF-8", "_Cancel", "_Open", "_Save"}}) {
        SCOPED_TRACE(expected.locale);
        ASSERT_NE(std::setlocale(LC_ALL, expected.locale), nullptr);
        for (const bool folders : {false, true}) {
            toolkit::OpenRequest request;
            request.files = !folders;
            request.folders = folders;
            GtkWidget* open = toolkit::gtk::GtkToolkit::openChooser(request);
            EXPECT_EQ(buttonText(open, GTK_RESPONSE_CANCEL), expected.cancel);
            EXPECT_EQ(buttonText(open, GTK_RESPONSE_ACCEPT), expected.open);
            gtk_widget_destroy(open);
        }
        GtkWidget* save = toolkit::gtk::GtkToolkit::saveChooser({});
        EXPECT_EQ(buttonText(save, GTK_RESPONSE_CANCEL), expected.cancel);
        EXPECT_EQ(buttonText(save, GTK_RESPONSE_ACCEPT), expected.save);
        gtk_widget_destroy(save);
    }
}

std::string siteShown(GtkWidget* dialog)
{
    GtkWidget* label = GtkDisplayTest::namedWidget(dialog, toolkit::gtk::SITE_WIDGET_NAME);
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "(none)";
}

// Open, folder and save panels and the question name the asking site in a label of their own, in text
// the page's title cannot reach; without a site line nothing is added.
TEST_F(FileChooserTest, EveryPanelAndTheQuestionShowTheSiteLine)
{
    const std::string line = "Requested by the site: https://bank.example";
    for (const bool folders : {false, true}) {
        toolkit::OpenRequest request;
        request.title = line;
        request.files = !folders;
        request.folders = folders;
        request.site = line;
        GtkWidget* open = toolkit::gtk::GtkToolkit::openChooser(request);
        EXPECT_EQ(siteShown(open), line);
        // first in the panel's content, above the panel's own widgets
        GList* content = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(open))));
        EXPECT_EQ(content != nullptr ? content->data : nullptr, namedWidget(open, toolkit::gtk::SITE_WIDGET_NAME));
        g_list_free(content);
        gtk_widget_destroy(open);
    }
    toolkit::SaveRequest save;
    save.site = line;
    GtkWidget* chooser = toolkit::gtk::GtkToolkit::saveChooser(save);
    EXPECT_EQ(siteShown(chooser), line);
    gtk_widget_destroy(chooser);
    chooser = toolkit::gtk::GtkToolkit::saveChooser({});
    EXPECT_EQ(siteShown(chooser), "(none)");
    gtk_widget_destroy(chooser);

    GtkWidget* question = toolkit::gtk::GtkToolkit::questionDialog({"Operation access", "Allow?", "Да", "Нет", line});
    EXPECT_EQ(siteShown(question), line);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(question))), line);
    gtk_widget_destroy(question);
}

// The save panel asks nothing of its own about a file that exists: GTK's question would take a Return
// as "Replace" the moment it shows, and names no site. The caller asks instead.
TEST_F(FileChooserTest, TheSavePanelLeavesTheReplaceQuestionToTheCaller)
{
    GtkWidget* chooser = toolkit::gtk::GtkToolkit::saveChooser({});
    EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser)));
    gtk_widget_destroy(chooser);
}

// No is the question's default: Return and a focus that nobody moved answer no.
TEST_F(FileChooserTest, TheQuestionsDefaultIsNo)
{
    GtkWidget* question = toolkit::gtk::GtkToolkit::questionDialog({"Allow?", "", "Да", "Нет", "Site"});
    GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_NO);
    ASSERT_NE(no, nullptr);
    EXPECT_TRUE(gtk_widget_has_default(no));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(question)), no);
    gtk_widget_destroy(question);
}

// Without a start folder a panel opens in the user's Downloads folder, else the home folder, and lists
// no hidden files.
TEST_F(FileChooserTest, WithoutAStartFolderPanelsOpenInDownloadsElseTheHome)
{
    const std::string home = display->home();
    const auto openedIn = [](GtkWidget* chooser) {
        // The chooser takes its folder once it has read it: shown, on the main loop.
        gtk_widget_show(chooser);
        gchar* folder = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))) &&
               std::chrono::steady_clock::now() < deadline) {
            while (gtk_events_pending())
                gtk_main_iteration();
            g_usleep(10000);
        }
        const std::string shown = folder ? folder : "(none)";
        g_free(folder);
        EXPECT_FALSE(gtk_file_chooser_get_show_hidden(GTK_FILE_CHOOSER(chooser)));
        gtk_widget_destroy(chooser);
        return shown;
    };
    std::filesystem::remove_all(home + "/Downloads");
    EXPECT_EQ(openedIn(toolkit::gtk::GtkToolkit::saveChooser({})), home);
    EXPECT_EQ(openedIn(toolkit::gtk::GtkToolkit::openChooser({})), home);
    std::filesystem::create_directory(home + "/Downloads");
    EXPECT_EQ(openedIn(toolkit::gtk::GtkToolkit::saveChooser({})), home + "/Downloads");
    toolkit::OpenRequest folders;
    folders.files = false;
    folders.folders = true;
    EXPECT_EQ(openedIn(toolkit::gtk::GtkToolkit::openChooser(folders)), home + "/Downloads");
    toolkit::SaveRequest named;
    named.startFolder = "/tmp";
    EXPECT_EQ(openedIn(toolkit::gtk::GtkToolkit::saveChooser(named)), "/tmp");
    std::filesystem::remove_all(home + "/Downloads");
}

} // namespace

namespace
{

// A desktop bar along the top of the screen, as a compositor's: the window manager keeps other windows
// out of it, the work area begins below it.
class DesktopBar
{
  public:
    explicit DesktopBar(int height) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL))
    {
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1280, height);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
        gtk_widget_realize(window_);
        const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
        GdkWindow* bar = gtk_widget_get_window(window_);
        gdk_property_change(bar, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                            gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(strut), 12);
        gdk_property_change(bar, gdk_atom_intern_static_string("_NET_WM_STRUT"),
                            gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(strut), 4);
        gtk_widget_show_all(window_);
    }
    ~DesktopBar() { gtk_widget_destroy(window_); }
    DesktopBar(const DesktopBar&) = delete;
    DesktopBar& operator=(const DesktopBar&) = delete;

  private:
    GtkWidget* window_;
};

GdkRectangle workArea()
{
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    return area;
}

struct ShownPanel {
    GdkRectangle frame{};
    gint height = 0;
    bool siteMapped = false;
    gint siteY = -1;
};

// What the save panel that GtkToolkit runs looks like once it shows; the panel is then cancelled.
ShownPanel showSavePanel(const toolkit::SaveRequest& request)
{
    ShownPanel shown;
    int stableRounds = 0;
    GdkRectangle last{};
    const GtkDisplayTest::WindowWatch watch([&](GtkWidget* window) {
        GdkRectangle frame{};
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_mapped(window) ||
            !GtkDisplayTest::placedAndStill(window, last, stableRounds, frame))
            return;
        shown.frame = frame;
        shown.height = gtk_widget_get_allocated_height(window);
        GtkWidget* site = GtkDisplayTest::namedWidget(window, toolkit::gtk::SITE_WIDGET_NAME);
        shown.siteMapped = site != nullptr && gtk_widget_get_mapped(site);
        if (site != nullptr) {
            gint x = 0;
            gtk_widget_translate_coordinates(site, window, 0, 0, &x, &shown.siteY);
        }
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    });
    toolkit::gtk::GtkToolkit gtkToolkit;
    EXPECT_EQ(gtkToolkit.savePanel(request), "");
    return shown;
}

} // namespace

// A save panel on a desktop with a bar, with GTK's header bars (as on Wayland, where the name field
// takes the title's place) and without: the site line shows in the panel's top part and the whole
// panel within the work area, its foot above the screen's edge.
TEST_F(FileChooserTest, TheSavePanelShowsItsSiteAtTheTopWithinTheWorkArea)
{
    const DesktopBar bar(300);
    ASSERT_TRUE(iterateUntil([] { return workArea().y == 300; })) << workArea().y;
    const GdkRectangle area = workArea();
    GtkSettings* settings = gtk_settings_get_default();
    for (const bool headerBar : {true, false}) {
        SCOPED_TRACE(headerBar ? "header bar" : "title bar");
        g_object_set(settings, "gtk-dialogs-use-header", headerBar ? TRUE : FALSE, nullptr);
        toolkit::SaveRequest request;
        request.title = "Save the statement";
        request.defaultName = "statement.pdf";
        request.site = "Requested by the site: https://bank.example";
        const ShownPanel shown = showSavePanel(request);
        EXPECT_TRUE(shown.siteMapped);
        EXPECT_GE(shown.siteY, 0);
        EXPECT_LT(shown.siteY, shown.height / 4) << "of " << shown.height;
        EXPECT_GE(shown.frame.x, area.x);
        EXPECT_GE(shown.frame.y, area.y);
        EXPECT_LE(shown.frame.x + shown.frame.width, area.x + area.width);
        EXPECT_LE(shown.frame.y + shown.frame.height, area.y + area.height)
            << shown.frame.y << "+" << shown.frame.height << " in " << area.y << "+" << area.height;
    }
    g_object_set(settings, "gtk-dialogs-use-header", FALSE, nullptr);
}
