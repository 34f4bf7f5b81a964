// The panel's window on GTK under a virtual display of the test's own: the layout's sizes hold whatever
// the widgets ask for, and the main loop runs on while a dialog host's box is up.
#include "dialogs/gtk/tests/GtkDisplayTest.h"
#include "dialogs/toolkit/remote/RemoteToolkit.h"
#include "panel/widgets/gtk/GtkPanelToolkit.h"
#include "panel/widgets/gtk/tests/WidgetNamed.h"

#include "base/system/Icon.h"
#include "base/text/Encoding.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/WindowHolds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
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
        gtk_widget_get_allocation(widgetNamed(GTK_WIDGET(panelWindow()), "panel-widget-1"), &shown);
        return shown.width > 1;
    }));
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(panelWindow(), &width, &height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 320);
    GtkWidget* image = widgetNamed(GTK_WIDGET(panelWindow()), "panel-widget-1");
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
    gtk_notebook_set_current_page(GTK_NOTEBOOK(widgetNamed(GTK_WIDGET(panelWindow()), "panel-widget-13")), 2);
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
    GtkWidget* label = widgetNamed(GTK_WIDGET(panelWindow()), "panel-widget-3");
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Running");
    EXPECT_TRUE(window->isChecked(autoSelect));
    EXPECT_EQ(window->selectedItem(language), 1);
    EXPECT_EQ(window->selectedTab(tabs), 2);
    // The user's changes in the new window reach the panel.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgetNamed(GTK_WIDGET(panelWindow()), "panel-widget-27")), FALSE);
    EXPECT_FALSE(window->isChecked(autoSelect));
    EXPECT_EQ(warnings.value(), 0);
}

// The tick hands the window every text, tooltip and link colour again each second: what the window shows
// already costs the display nothing, so that a panel at rest makes no request of the X server. (A tooltip
// set anew had GTK ask where the pointer is at once, and a text or colour set anew lay the window out and
// draw it again.)
TEST_F(GtkPanelTest, WhatTheWindowShowsAlreadyIsNotSentToTheDisplayAgain)
{
    toolkit::gtk::GtkPanelToolkit panel;
    const auto window = panel.createPanelWindow(480, 320);
    const auto status = window->addWidget(3, toolkit::PanelWidgetKind::label, {200, 240, 240, 20});
    const auto address = window->addWidget(5, toolkit::PanelWidgetKind::link, {20, 200, 240, 20});
    const auto tick = [&] {
        window->setText(status, "Running");
        window->setText(address, "orvex-signer.localhost:5443");
        window->setTooltip(address, "https://orvex-signer.localhost:5443/");
        window->setTextColour(address, toolkit::LINK_BLUE);
    };
    tick();
    window->show();
    ASSERT_TRUE(
        iterateUntil([] { return panelWindow() && gtk_widget_get_mapped(GTK_WIDGET(panelWindow())); }));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // the window has settled once no request went out for one and a half seconds (a tooltip under the
    // pointer shows half a second after it came)
    auto quietSince = std::chrono::steady_clock::now();
    unsigned long last = XNextRequest(display);
    ASSERT_TRUE(iterateUntil([&] {
        if (XNextRequest(display) != last) {
            last = XNextRequest(display);
            quietSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietSince > 1500ms;
    }));

    const unsigned long before = XNextRequest(display);
    for (int round = 0; round < 3; ++round) {
        tick();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    EXPECT_EQ(XNextRequest(display), before);
    GtkWidget* label = widgetNamed(GTK_WIDGET(panelWindow()), "panel-widget-3");
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Running");

    // a text that changes still reaches the display
    window->setText(status, "Stopped");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Stopped");
}

// The hold list of the shipped layout (label 36, 270x64 in the 480x320 window) with five held sites, two
// of them long ordinary names: each site shows whole, on one line with its time, inside the window and
// inside the label's frame, where the list scrolls to it.
TEST_F(GtkPanelTest, EveryHeldSiteShowsWholeWithItsTimeInsideTheWindow)
{
    control_panel::localization().setLanguage(Language::EN);
    const std::time_t now = std::time(nullptr);
    const std::vector<std::string> sites = {"regional-savings-and-loan-cooperative.example",
                                            "bank.example", "online-banking-for-small-businesses.example",
                                            "shop.example", "pay.example"};
    nlohmann::json holds = nlohmann::json::array();
    for (std::size_t i = 0; i < sites.size(); ++i)
        holds.push_back({{"site", sites[i]}, {"until", now + 600 + static_cast<std::time_t>(i) * 7}});
    const std::string notice = encoding::cp1251_to_utf8(control_panel::heldWindowsNotice(holds, now));
    control_panel::localization().setLanguage(Language::RU);

    toolkit::gtk::GtkPanelToolkit panel;
    const auto window = panel.createPanelWindow(480, 320);
    const auto list = window->addWidget(36, toolkit::PanelWidgetKind::label, {20, 16, 270, 64});
    window->setText(list, notice);
    window->show();
    ASSERT_TRUE(iterateUntil([] { return panelWindow() && gtk_widget_get_mapped(GTK_WIDGET(panelWindow())); }));
    GtkWidget* top = GTK_WIDGET(panelWindow());
    GtkWidget* label = widgetNamed(top, "panel-widget-36");
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(label) && gtk_widget_get_allocated_width(label) > 1; }));
    GtkWidget* scroller = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);

    // the part of the window where the list can be seen: the window, and the scroller's view if any
    GdkRectangle visible{0, 0, 480, 320};
    if (GtkWidget* view = gtk_widget_get_ancestor(label, GTK_TYPE_VIEWPORT); view != nullptr) {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y);
        const GdkRectangle frame{x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
        ASSERT_TRUE(gdk_rectangle_intersect(&visible, &frame, &visible));
    }
    // a text position's box in the window's coordinates, as drawn now
    const auto boxOf = [&](std::size_t index) {
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
        PangoRectangle position;
        pango_layout_index_to_pos(layout, static_cast<int>(index), &position);
        int offsetX = 0;
        int offsetY = 0;
        gtk_label_get_layout_offsets(GTK_LABEL(label), &offsetX, &offsetY);
        GtkAllocation allocation;
        gtk_widget_get_allocation(label, &allocation);
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(label, top, offsetX - allocation.x + PANGO_PIXELS(position.x),
                                         offsetY - allocation.y + PANGO_PIXELS(position.y), &x, &y);
        return GdkRectangle{x, y, std::max(1, PANGO_PIXELS(position.width)), PANGO_PIXELS(position.height)};
    };
    const auto inside = [&](const GdkRectangle& box) {
        return box.x >= visible.x && box.y >= visible.y && box.x + box.width <= visible.x + visible.width &&
               box.y + box.height <= visible.y + visible.height;
    };
    // scrolls the list (when it can scroll) so that the box shows, and gives the box where it is then
    const auto scrolledTo = [&](std::size_t index) {
        const GdkRectangle box = boxOf(index);
        if (scroller == nullptr)
            return box;
        const auto bring = [](GtkAdjustment* adjustment, int start, int length, int shownStart, int shownLength) {
            double value = gtk_adjustment_get_value(adjustment);
            if (start < shownStart)
                value -= shownStart - start;
            else if (start + length > shownStart + shownLength)
                value += start + length - (shownStart + shownLength);
            gtk_adjustment_set_value(adjustment, value);
        };
        bring(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)), box.x, box.width, visible.x,
              visible.width);
        bring(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)), box.y, box.height, visible.y,
              visible.height);
        for (int i = 0; i < 20; ++i)
            g_main_context_iteration(nullptr, FALSE);
        return boxOf(index);
    };
    const char* text = gtk_label_get_text(GTK_LABEL(label));
    const std::string shown = text;
    for (const std::string& site : sites) {
        const std::size_t start = shown.find(site + " (");
        ASSERT_NE(start, std::string::npos) << site << " is not listed whole: " << shown;
        const std::size_t end = shown.find(')', start);
        ASSERT_NE(end, std::string::npos);
        // the first character of the name and the end of its time on one line
        int startLine = -1;
        int endLine = -2;
        int ignored = 0;
        pango_layout_index_to_line_x(gtk_label_get_layout(GTK_LABEL(label)), static_cast<int>(start), FALSE,
                                     &startLine, &ignored);
        pango_layout_index_to_line_x(gtk_label_get_layout(GTK_LABEL(label)), static_cast<int>(end), FALSE, &endLine,
                                     &ignored);
        EXPECT_EQ(startLine, endLine) << site << " is broken across lines";
        // the user scrolls the list until the name's start shows, then until the time's end shows
        const GdkRectangle first = scrolledTo(start);
        EXPECT_TRUE(inside(first)) << site << " starts at (" << first.x << "," << first.y << "), outside ("
                                   << visible.x << "," << visible.y << " " << visible.width << "x" << visible.height
                                   << ")";
        const GdkRectangle last = scrolledTo(end);
        EXPECT_TRUE(inside(last)) << site << "'s time ends at (" << last.x + last.width << ","
                                  << last.y + last.height << "), outside (" << visible.x << "," << visible.y << " "
                                  << visible.width << "x" << visible.height << ")";
    }
}

} // namespace
