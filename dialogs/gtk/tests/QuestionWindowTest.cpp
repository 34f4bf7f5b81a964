// The question window and the message box as the dialog host runs them, seen from their own loop once
// the window manager has placed them: the title they carry, and a frame that holds exactly their rows
// (a fixed size the window manager is told, so that it draws no resize grip row under the buttons).
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/tests/GtkDisplayTest.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace
{

class QuestionWindowTest : public GtkDisplayTest
{
};

struct Shown {
    std::string title;
    int width = 0;
    int height = 0;
    // The title's width in bold, in the window's font.
    int titleWidth = 0;
    // The size hints the window manager reads (WM_NORMAL_HINTS).
    XSizeHints hints{};
};

// Runs the question (a message box when it has no button texts) and looks at it once it is placed;
// saves a screenshot of the screen to the file named, if any; then answers it.
Shown showWindow(const toolkit::Question& question, const std::string& screenshot)
{
    Shown shown;
    int rounds = 0;
    GdkRectangle last{};
    const GtkDisplayTest::WindowWatch watch([&](GtkWidget* window) {
        GdkRectangle frame{};
        if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_mapped(window) ||
            !GtkDisplayTest::placedAndStill(window, last, rounds, frame))
            return;
        const char* title = gtk_window_get_title(GTK_WINDOW(window));
        shown.title = title != nullptr ? title : "";
        shown.width = gtk_widget_get_allocated_width(window);
        shown.height = gtk_widget_get_allocated_height(window);
        PangoLayout* layout = gtk_widget_create_pango_layout(window, shown.title.c_str());
        PangoFontDescription* bold = pango_font_description_new();
        pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(layout, bold);
        pango_layout_get_pixel_size(layout, &shown.titleWidth, nullptr);
        pango_font_description_free(bold);
        g_object_unref(layout);
        GdkWindow* placed = gtk_widget_get_window(window);
        long supplied = 0;
        XGetWMNormalHints(GDK_WINDOW_XDISPLAY(placed), GDK_WINDOW_XID(placed), &shown.hints, &supplied);
        if (!screenshot.empty()) {
            GdkWindow* root = gdk_get_default_root_window();
            GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                            gdk_window_get_height(root));
            gdk_pixbuf_save(picture, screenshot.c_str(), "png", nullptr, nullptr);
            g_object_unref(picture);
        }
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_NO);
    });
    toolkit::gtk::GtkToolkit gtkToolkit;
    if (question.yesText.empty())
        gtkToolkit.messageBox(question.message, question.informative);
    else
        EXPECT_EQ(gtkToolkit.askQuestion(question), toolkit::Toolkit::Reply::no);
    return shown;
}

} // namespace

// The control panel's question (its name as the message, no site) and a short message box: each carries
// its title, is wide enough to show it whole, and the window manager is told one size, the window's own,
// so the frame holds exactly the rows GTK lays out. ORVEX_DIALOG_SCREENSHOTS names a folder for pictures
// of them.
TEST_F(QuestionWindowTest, TheFrameHoldsExactlyItsRowsUnderItsTitle)
{
    const char* shots = std::getenv("ORVEX_DIALOG_SCREENSHOTS");
    struct Case {
        const char* name;
        toolkit::Question question;
    };
    const Case cases[] = {
        {"question",
         {"ORVEX Darezu", "Внимание! Очистка кэша может привести к сбросу некоторых настроек. Продолжить?",
          "Да", "Нет", ""}},
        {"box", {"ORVEX Darezu", "Кэш очищен", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shown shown =
            showWindow(c.question, shots ? std::string(shots) + "/" + c.name + ".png" : std::string());
        EXPECT_EQ(shown.title, "ORVEX Darezu");
        ASSERT_GT(shown.height, 0);
        EXPECT_TRUE((shown.hints.flags & PMinSize) && (shown.hints.flags & PMaxSize));
        EXPECT_EQ(shown.hints.min_width, shown.hints.max_width);
        EXPECT_EQ(shown.hints.min_height, shown.hints.max_height);
        EXPECT_EQ(shown.hints.max_height, shown.height);
        // wide enough for the title in bold beside the bar's icon and buttons
        EXPECT_GE(shown.width, shown.titleWidth + 100) << shown.width;
    }
}
