// The file panels' buttons speak the session's language, as GTK's own texts in the same panel do.
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/tests/GtkDisplayTest.h"

#include <clocale>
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

} // namespace
