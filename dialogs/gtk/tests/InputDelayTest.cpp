// Every window the toolkit shows takes no input for a moment after it shows and after it comes to the
// front again; its buttons show it meanwhile.
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/InputDelay.h"
#include "dialogs/gtk/tests/GtkDisplayTest.h"

#include <gdk/gdkx.h>

#include <string>

namespace
{

class InputDelayTest : public GtkDisplayTest
{
  protected:
    static std::string windowId(GtkWidget* window)
    {
        return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
    }
};

// The question a page's request opens: its buttons are insensitive and a key sent as it shows (Left to
// Yes, space to press it) answers nothing; once the delay is over the same keys answer yes.
TEST_F(InputDelayTest, AQuestionTakesNoKeysWhileItsDelayRuns)
{
    GtkWidget* question = toolkit::gtk::GtkToolkit::questionDialog({"Allow?", "", "Yes", "No", "Site"});
    gint response = GTK_RESPONSE_NONE;
    g_signal_connect(question, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer out) {
                         *static_cast<gint*>(out) = id;
                     }),
                     &response);
    toolkit::gtk::delayDialogInput(GTK_DIALOG(question));
    gtk_window_present(GTK_WINDOW(question));
    ASSERT_TRUE(iterateUntil([&] { return toolkit::gtk::inputHeld(GTK_WINDOW(question)); }));
    GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_YES);
    EXPECT_TRUE(toolkit::gtk::inputHeld(GTK_WINDOW(question)));
    EXPECT_FALSE(gtk_widget_is_sensitive(yes));

    xdotool("key --window " + windowId(question) + " Left space");
    xdotool("key Left space");
    // The keys were in GTK's queue before the delay could end: whatever GTK made of them happened while
    // the window held its input back.
    gdk_display_sync(gdk_display_get_default());
    const bool heldThroughout = toolkit::gtk::inputHeld(GTK_WINDOW(question));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (heldThroughout)
        EXPECT_EQ(response, GTK_RESPONSE_NONE);

    ASSERT_TRUE(iterateUntil([&] { return !toolkit::gtk::inputHeld(GTK_WINDOW(question)); }));
    EXPECT_TRUE(gtk_widget_is_sensitive(yes));
    ASSERT_TRUE(waitUntilTakesInput(windowId(question)));
    // No had the focus before its box went insensitive, and has it again.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(question)),
              gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_NO));
    xdotool("key --delay 25 Left space");
    EXPECT_TRUE(iterateUntil([&] { return response == GTK_RESPONSE_YES; })) << response;
    gtk_widget_destroy(question);
}

// The PIN and password windows: their buttons show the delay without losing what the dialog logic set,
// and a name typed as the window shows never reaches its field.
TEST_F(InputDelayTest, ThePinWindowsButtonsAndFieldWaitForTheDelay)
{
    toolkit::gtk::GtkToolkit gtkToolkit;
    const auto window = gtkToolkit.createGtkWindow(300, 120);
    const toolkit::WidgetHandle field = window->addWidget(3, toolkit::WidgetKind::secureField, {10, 80, 280, 24}, true);
    const toolkit::WidgetHandle ok = window->addWidget(5, toolkit::WidgetKind::button, {10, 10, 120, 30}, true);
    const toolkit::WidgetHandle cancel = window->addWidget(6, toolkit::WidgetKind::button, {170, 10, 120, 30}, true);
    window->setText(ok, "OK");
    window->setText(cancel, "Cancel");
    window->setEnabled(cancel, false);
    window->focus(field);
    window->present({});
    const auto widget = [&](const nlohmann::json& report, toolkit::WidgetHandle handle) {
        return report.at("widgets").at(handle);
    };
    nlohmann::json report = window->layoutReport();
    EXPECT_FALSE(widget(report, ok).at("sensitive").get<bool>());
    xdotool("type early");
    xdotool("key Return");
    gdk_display_sync(gdk_display_get_default());
    report = window->layoutReport();
    // Still insensitive once GTK had the keys: they came while the window held its input back.
    if (!widget(report, ok).at("sensitive").get<bool>())
        EXPECT_TRUE(window->fieldValue(field).empty());

    ASSERT_TRUE(iterateUntil([&] { return widget(window->layoutReport(), ok).at("sensitive").get<bool>(); }));
    report = window->layoutReport();
    EXPECT_FALSE(widget(report, cancel).at("sensitive").get<bool>());
    EXPECT_TRUE(widget(report, field).at("sensitive").get<bool>());
    xdotool("type --delay 25 late");
    EXPECT_TRUE(iterateUntil([&] { return std::wstring_view(window->fieldValue(field)) == L"late"; }));
}

} // namespace
