// The panel's window on GTK under a virtual display of the test's own: the layout's sizes hold whatever
// the widgets ask for, and the main loop runs on while a dialog host's box is up.
#include "dialogs/gtk/tests/GtkDisplayTest.h"
#include "dialogs/toolkit/remote/RemoteToolkit.h"
#include "panel/widgets/gtk/GtkPanelToolkit.h"

#include "base/system/Icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <chrono>
#include <future>
#include <thread>

// Last: Xlib's macros would reach the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace
{

using namespace std::chrono_literals;

class GtkPanelTest : public GtkDisplayTest
{
  protected:
    void TearDown() override { toolkit::install(nullptr); }

    // Runs the main loop until the condition holds; false after 20 s.
    static bool iterateUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The panel's top-level window (the only one the test makes).
    static GtkWindow* panelWindow()
    {
        GList* windows = gtk_window_list_toplevels();
        GtkWindow* found = nullptr;
        for (GList* item = windows; item != nullptr; item = item->next)
            if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found = GTK_WINDOW(item->data);
        g_list_free(windows);
        return found;
    }

    static GtkWidget* named(GtkWidget* root, const char* name)
    {
        if (g_strcmp0(gtk_widget_get_name(root), name) == 0)
            return root;
        GtkWidget* found = nullptr;
        if (GTK_IS_CONTAINER(root)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(root));
            for (GList* item = children; item != nullptr && found == nullptr; item = item->next)
                found = named(GTK_WIDGET(item->data), name);
            g_list_free(children);
        }
        return found;
    }
};

TEST_F(GtkPanelTest, TheLogoAndALongTextKeepTheLayoutsSizes)
{
    toolkit::gtk::GtkPanelToolkit panel;
    const auto window = panel.createPanelWindow(480, 320);
    // The shipped layout's logo frame and status label frame.
    const auto logo = window->addWidget(1, toolkit::PanelWidgetKind::image, {380, 200, 64, 64});
    window->setImage(logo, ICON_DATA);
    const auto status = window->addWidget(3, toolkit::PanelWidgetKind::label, {200, 240, 240, 20});
    window->setText(status, std::string(300, 'W'));
    window->show();
    ASSERT_TRUE(iterateUntil([] { return panelWindow() && gtk_widget_get_mapped(GTK_WIDGET(panelWindow())); }));
    ASSERT_TRUE(iterateUntil([] {
        GtkAllocation shown;
        gtk_widget_get_allocation(named(GTK_WIDGET(panelWindow()), "panel-widget-1"), &shown);
        return shown.width > 1;
    }));
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(panelWindow(), &width, &height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 320);
    GtkWidget* image = named(GTK_WIDGET(panelWindow()), "panel-widget-1");
    GtkAllocation shown;
    gtk_widget_get_allocation(image, &shown);
    EXPECT_EQ(shown.width, 64);
    EXPECT_EQ(shown.height, 64);
    GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(image));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 64);
}

TEST_F(GtkPanelTest, ThePanelTicksWhileAQuestionIsUp)
{
    toolkit::gtk::GtkPanelToolkit panel;
    const auto window = panel.createPanelWindow(480, 320);
    std::atomic<int> ticks{0};
    window->startTimer(1s, [&] { ++ticks; });
    window->show();
    toolkit::install(std::make_shared<toolkit::remote::RemoteToolkit>(
        DIALOG_HOST, [&](int fd) { panel.waitForAnswer(fd); }));

    // The user answers once the panel has ticked twice with the question on screen, or after 20 s.
    std::atomic<int> ticksWhileUp{-1};
    auto user = std::async(std::launch::async, [&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::string box;
        while (box.empty() && std::chrono::steady_clock::now() < deadline) {
            box = xdotool("search --onlyvisible --classname ORVEXDialogHost");
            std::this_thread::sleep_for(20ms);
        }
        const int shownAt = ticks;
        while (ticks < shownAt + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ticksWhileUp = ticks - shownAt;
        xdotool("windowactivate --sync " + box.substr(0, box.find('\n')));
        xdotool("key Escape");
    });
    const bool yes = toolkit::current()->askYesNo({"Remove?", "All of it.", "Yes", "No"});
    user.get();
    EXPECT_FALSE(yes);
    EXPECT_GE(ticksWhileUp.load(), 2);
}

// Counts GLib's messages about objects used after they were freed ("invalid unclassed pointer",
// failed casts) while it lives. GTK's own complaints about the frame clock of a window that vanished
// under it are not counted.
class WarningCount
{
  public:
    WarningCount() { previous_ = g_log_set_default_handler(count, &count_); }
    ~WarningCount() { g_log_set_default_handler(previous_, nullptr); }
    int value() const { return count_; }

  private:
    static void count(const gchar*, GLogLevelFlags, const gchar* message, gpointer counter)
    {
        const std::string text = message != nullptr ? message : "";
        for (const char* freed : {"unclassed", "uninstantiatable", "invalid cast", "GTK_IS_", "GTK_WIDGET"})
            if (text.find(freed) != std::string::npos) {
                ++*static_cast<int*>(counter);
                ADD_FAILURE() << text;
                return;
            }
    }
    int count_ = 0;
    GLogFunc previous_ = nullptr;
};

// Another X client destroys the panel's window: the panel keeps its widgets and their states (what the
// timer polls stays what the user left), and the next show builds a new window around them.
TEST_F(GtkPanelTest, AWindowDestroyedByAnotherClientIsBuiltAgain)
{
    toolkit::gtk::GtkPanelToolkit panel;
    const auto window = panel.createPanelWindow(480, 320);
    window->setTitle("Panel");
    const auto autoSelect = window->addWidget(27, toolkit::PanelWidgetKind::checkbox, {20, 20, 200, 20});
    const auto language = window->addWidget(11, toolkit::PanelWidgetKind::dropDown, {20, 60, 200, 24});
    const auto tabs = window->addWidget(13, toolkit::PanelWidgetKind::tabPanel, {0, 100, 480, 200});
    const auto status = window->addWidget(3, toolkit::PanelWidgetKind::label, {200, 240, 240, 20});
    window->setChecked(autoSelect, true);
    window->setItems(language, {"Русский", "English"});
    window->selectItem(language, 1);
    window->setTabs(tabs, {"One", "Two", "Three"});
    window->show();
    ASSERT_TRUE(iterateUntil([] { return panelWindow() && gtk_widget_get_mapped(GTK_WIDGET(panelWindow())); }));
    gtk_notebook_set_current_page(GTK_NOTEBOOK(named(GTK_WIDGET(panelWindow()), "panel-widget-13")), 2);
    const Window shown = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(panelWindow())));

    const WarningCount warnings;
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, shown);
    XSync(other, False);
    XCloseDisplay(other);
    ASSERT_TRUE(iterateUntil([&] { return !window->isVisible(); }));
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_TRUE(window->isChecked(autoSelect));
        EXPECT_EQ(window->selectedItem(language), 1);
        EXPECT_EQ(window->selectedTab(tabs), 2);
        window->setText(status, "Running");
        g_main_context_iteration(nullptr, FALSE);
    }

    window->show();
    ASSERT_TRUE(iterateUntil([] { return panelWindow() && gtk_widget_get_mapped(GTK_WIDGET(panelWindow())); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(panelWindow()))), shown);
    EXPECT_STREQ(gtk_window_get_title(panelWindow()), "Panel");
    GtkWidget* label = named(GTK_WIDGET(panelWindow()), "panel-widget-3");
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Running");
    EXPECT_TRUE(window->isChecked(autoSelect));
    EXPECT_EQ(window->selectedItem(language), 1);
    EXPECT_EQ(window->selectedTab(tabs), 2);
    // The user's changes in the new window reach the panel.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(named(GTK_WIDGET(panelWindow()), "panel-widget-27")), FALSE);
    EXPECT_FALSE(window->isChecked(autoSelect));
    EXPECT_EQ(warnings.value(), 0);
}

} // namespace
