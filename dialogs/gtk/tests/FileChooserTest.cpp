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
        EXPECT_EQ(gtk_file_chooser_get_extra_widget(GTK_FILE_CHOOSER(open)),
                  namedWidget(open, toolkit::gtk::SITE_WIDGET_NAME));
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
