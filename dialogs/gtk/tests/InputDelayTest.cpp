// Every window the toolkit shows takes no input for a moment after it shows and after it comes to the
// front again; its buttons show it meanwhile.
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/gtk/InputDelay.h"
#include "dialogs/gtk/tests/GtkDisplayTest.h"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A window at the place the window manager chose, once it stays there: the same frame for 100 ms and
// 20 rounds of GTK's loop (the window manager may place a window again just after it maps it).
GdkRectangle placedWindow(GtkWidget* window)
{
    GdkRectangle frame{};
    GdkRectangle last{-1, -1, -1, -1};
    int samePlace = 0;
    auto since = std::chrono::steady_clock::now();
    bool placed = false;
    GtkDisplayTest::iterateUntil([&] {
        if (placed)
            return true;
        if (!gtk_widget_get_mapped(window))
            return false;
        gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
        if (frame.x != last.x || frame.y != last.y || frame.width != last.width || frame.height != last.height) {
            samePlace = 0;
            since = std::chrono::steady_clock::now();
        }
        last = frame;
        placed = ++samePlace >= 20 && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(100);
        return placed;
    });
    return frame;
}

class InputDelayTest : public GtkDisplayTest
{
  protected:
    static std::string windowId(GtkWidget* window)
    {
        return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
    }

    // A question whose answer lands in response.
    static GtkWidget* question(gint& response)
    {
        GtkWidget* dialog = toolkit::gtk::GtkToolkit::questionDialog({"Allow?", "", "Yes", "No", "Site"});
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer out) {
                             *static_cast<gint*>(out) = id;
                         }),
                         &response);
        toolkit::gtk::delayDialogInput(GTK_DIALOG(dialog));
        return dialog;
    }

    // GTK has handled every event the X server sent before now.
    static void handlePending()
    {
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // The centre of a widget on the screen, as xdotool's mousemove takes it.
    static std::string screenCentreOf(GtkWidget* widget)
    {
        gint x = 0;
        gint y = 0;
        gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
        GtkAllocation area;
        gtk_widget_get_allocation(widget, &area);
        return std::to_string(x + area.x + area.width / 2) + " " + std::to_string(y + area.y + area.height / 2);
    }

    // The question takes input while the key is held: its auto-repeated presses and its release answer
    // nothing; the user's next press of it answers no.
    static void expectHeldKeyIsNoAnswer(const std::string& key, const gint& response);
};

// Counts the key presses the X server sends this process (auto-repeated presses of a held key among
// them) as they arrive, before GDK and the input delay see them.
class KeyPressWatch
{
  public:
    KeyPressWatch() { gdk_window_add_filter(nullptr, count, &presses_); }
    ~KeyPressWatch() { gdk_window_remove_filter(nullptr, count, &presses_); }
    KeyPressWatch(const KeyPressWatch&) = delete;
    KeyPressWatch& operator=(const KeyPressWatch&) = delete;

    int presses() const { return presses_; }

  private:
    static GdkFilterReturn count(GdkXEvent* event, GdkEvent*, gpointer presses)
    {
        const auto* xevent = static_cast<const XEvent*>(event);
        const bool press = xevent->type == KeyPress ||
                           (xevent->type == GenericEvent && xevent->xcookie.evtype == XI_KeyPress);
        if (press)
            ++*static_cast<int*>(presses);
        return GDK_FILTER_CONTINUE;
    }

    int presses_ = 0;
};

void InputDelayTest::expectHeldKeyIsNoAnswer(const std::string& key, const gint& response)
{
    // Repeats that came after the window took input: GTK has seen them once the watch has.
    KeyPressWatch watch;
    EXPECT_TRUE(iterateUntil([&] { return watch.presses() >= 3; })) << "the held key does not repeat";
    xdotool("keyup " + key);
    handlePending();
    EXPECT_EQ(response, GTK_RESPONSE_NONE);
    xdotool("key " + key);
    EXPECT_TRUE(iterateUntil([&] { return response == GTK_RESPONSE_NO; })) << response;
}

// A page can ask the user to hold a key (Return, Space) while it opens a window: the key is down as the
// window shows, and its auto-repeated presses go on after the delay. None of them answers, nor the key's
// release; the user's next press of the same key does.
TEST_F(InputDelayTest, AKeyHeldAsTheWindowShowsIsNoAnswer)
{
    for (const std::string key : {"Return", "space"}) {
        SCOPED_TRACE(key);
        gint response = GTK_RESPONSE_NONE;
        GtkWidget* dialog = question(response);
        xdotool("keydown " + key);
        gtk_window_present(GTK_WINDOW(dialog));
        ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(dialog) && takesInput(windowId(dialog)); }));
        expectHeldKeyIsNoAnswer(key, response);
        gtk_widget_destroy(dialog);
    }
}

// The same for a window that comes to the front again while the key is held: it was pressed for
// another window.
TEST_F(InputDelayTest, AKeyHeldAsTheWindowComesToTheFrontIsNoAnswer)
{
    gint response = GTK_RESPONSE_NONE;
    GtkWidget* dialog = question(response);
    gtk_window_present(GTK_WINDOW(dialog));
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(dialog) && takesInput(windowId(dialog)); }));
    // Another application's window takes the front, where the key goes down.
    Display* otherClient = XOpenDisplay(nullptr);
    ASSERT_NE(otherClient, nullptr);
    const Window other = XCreateSimpleWindow(otherClient, DefaultRootWindow(otherClient), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(otherClient, other);
    XSync(otherClient, False);
    ASSERT_TRUE(iterateUntil([&] {
        xdotool("windowactivate --sync " + std::to_string(other));
        return !gtk_window_is_active(GTK_WINDOW(dialog));
    }));
    xdotool("keydown Return");
    xdotool("windowactivate --sync " + windowId(dialog));
    ASSERT_TRUE(iterateUntil([&] { return takesInput(windowId(dialog)); }));
    expectHeldKeyIsNoAnswer("Return", response);
    XDestroyWindow(otherClient, other);
    XCloseDisplay(otherClient);
    gtk_widget_destroy(dialog);
}

// Keys the X server made while the window held its input, which the window handles only after its
// delay's time is up (a loaded machine: the process ran late and finds the keys and the delay's end
// together): none of them answers.
TEST_F(InputDelayTest, KeysMadeDuringTheDelayAndHandledAfterItAreNoAnswer)
{
    gint response = GTK_RESPONSE_NONE;
    GtkWidget* dialog = question(response);
    gtk_window_present(GTK_WINDOW(dialog));
    ASSERT_TRUE(iterateUntil([&] {
        return toolkit::gtk::inputHeld(GTK_WINDOW(dialog)) && gtk_window_is_active(GTK_WINDOW(dialog));
    }));
    const auto heldSince = std::chrono::steady_clock::now();
    xdotool("key Return Return Return");
    // GTK does not run until the delay's time is up.
    const bool madeWhileHeld = std::chrono::steady_clock::now() - heldSince <
                               std::chrono::milliseconds(toolkit::gtk::INPUT_DELAY_MS);
    std::this_thread::sleep_until(heldSince + std::chrono::milliseconds(toolkit::gtk::INPUT_DELAY_MS + 100));
    ASSERT_TRUE(iterateUntil([&] { return !toolkit::gtk::inputHeld(GTK_WINDOW(dialog)); }));
    handlePending();
    if (madeWhileHeld) {
        EXPECT_EQ(response, GTK_RESPONSE_NONE);
    }
    ASSERT_TRUE(iterateUntil([&] { return takesInput(windowId(dialog)); }));
    xdotool("key Return");
    EXPECT_TRUE(iterateUntil([&] { return response == GTK_RESPONSE_NO; })) << response;
    gtk_widget_destroy(dialog);
}

// A mouse button pressed on a button while the window holds its input, and released after: no click.
TEST_F(InputDelayTest, AButtonPressedDuringTheDelayAndReleasedAfterIsNoClick)
{
    gint response = GTK_RESPONSE_NONE;
    GtkWidget* dialog = question(response);
    gtk_window_present(GTK_WINDOW(dialog));
    GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    // Where the window manager put the window, once it stays there.
    placedWindow(dialog);
    xdotool("mousemove " + screenCentreOf(yes) + " mousedown 1");
    handlePending();
    const bool pressedWhileHeld = toolkit::gtk::inputHeld(GTK_WINDOW(dialog));
    // (While the button is down the window manager holds the pointer: the window is not the active one.)
    ASSERT_TRUE(iterateUntil([&] { return !toolkit::gtk::inputHeld(GTK_WINDOW(dialog)); }));
    xdotool("mouseup 1");
    handlePending();
    if (pressedWhileHeld) {
        EXPECT_EQ(response, GTK_RESPONSE_NONE);
    }
    xdotool("windowactivate --sync " + windowId(dialog));
    ASSERT_TRUE(iterateUntil([&] { return takesInput(windowId(dialog)); }));
    // The user's own click: the pointer comes onto the button anew (GTK counts a click only from a
    // button that saw the pointer enter, and the window manager may have placed the window again while
    // it was activated), then presses and releases.
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_is_sensitive(yes); }));
    xdotool("mousemove --sync 0 0");
    handlePending();
    xdotool("mousemove --sync " + screenCentreOf(yes) + " click 1");
    EXPECT_TRUE(iterateUntil([&] { return response == GTK_RESPONSE_YES; })) << response;
    gtk_widget_destroy(dialog);
}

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
    if (heldThroughout) {
        EXPECT_EQ(response, GTK_RESPONSE_NONE);
    }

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
    if (!widget(report, ok).at("sensitive").get<bool>()) {
        EXPECT_TRUE(window->fieldValue(field).empty());
    }

    ASSERT_TRUE(iterateUntil([&] { return widget(window->layoutReport(), ok).at("sensitive").get<bool>(); }));
    report = window->layoutReport();
    EXPECT_FALSE(widget(report, cancel).at("sensitive").get<bool>());
    EXPECT_TRUE(widget(report, field).at("sensitive").get<bool>());
    xdotool("type --delay 25 late");
    EXPECT_TRUE(iterateUntil([&] { return std::wstring_view(window->fieldValue(field)) == L"late"; }));
}

} // namespace

namespace
{

std::string centreOf(const GdkRectangle& frame)
{
    return std::to_string(frame.x + frame.width / 2) + " " + std::to_string(frame.y + frame.height / 2);
}

} // namespace

// Text dragged from another window onto a window in its delay: the drop is refused, even when the
// button goes up after the delay; the window takes what is dropped on it afterwards.
TEST_F(InputDelayTest, ADropOntoAWindowInItsDelayIsRefused)
{
    static const GtkTargetEntry TEXT[] = {{const_cast<gchar*>("text/plain"), 0, 0}};
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
    gtk_window_move(GTK_WINDOW(source), 20, 20);
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, TEXT, 1, GDK_ACTION_COPY);
    g_signal_connect(source, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                         gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                                reinterpret_cast<const guchar*>("dropped"), 7);
                     }),
                     nullptr);
    bool dragging = false;
    g_signal_connect(source, "drag-begin",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                     &dragging);
    g_signal_connect(source, "drag-end",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer flag) { *static_cast<bool*>(flag) = false; }),
                     &dragging);
    gtk_widget_show_all(source);
    const GdkRectangle from = placedWindow(source);

    GtkWidget* target = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(target), 300, 300);
    gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, TEXT, 1, GDK_ACTION_COPY);
    int drops = 0;
    g_signal_connect(target, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &drops);
    toolkit::gtk::delayInput(GTK_WINDOW(target), {});
    gtk_widget_show_all(target);
    const GdkRectangle to = placedWindow(target);
    ASSERT_TRUE(iterateUntil([&] { return takesInput(windowId(target)); }));

    const auto drag = [&] {
        xdotool("mousemove " + centreOf(from) + " mousedown 1 mousemove_relative 20 20");
        ASSERT_TRUE(iterateUntil([&] { return dragging; }));
    };
    const auto drop = [&] {
        xdotool("mouseup 1");
        ASSERT_TRUE(iterateUntil([&] { return !dragging; }));
        handlePending();
    };
    // The drag reaches the target while it holds its input: the target was hidden and shows again.
    gtk_widget_hide(target);
    drag();
    gtk_window_present(GTK_WINDOW(target));
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(target) && toolkit::gtk::inputHeld(GTK_WINDOW(target)); }));
    xdotool("mousemove " + centreOf(to));
    handlePending();
    const bool enteredWhileHeld = toolkit::gtk::inputHeld(GTK_WINDOW(target));
    ASSERT_TRUE(iterateUntil([&] { return !toolkit::gtk::inputHeld(GTK_WINDOW(target)); }));
    xdotool("mousemove_relative 5 5");
    handlePending();
    drop();
    if (enteredWhileHeld) {
        EXPECT_EQ(drops, 0);
    }

    // A drag that reaches it after the delay drops.
    drag();
    xdotool("mousemove " + centreOf(to));
    handlePending();
    xdotool("mousemove_relative 5 5");
    handlePending();
    drop();
    EXPECT_TRUE(iterateUntil([&] { return drops == 1; })) << drops;
    gtk_widget_destroy(target);
    gtk_widget_destroy(source);
}
