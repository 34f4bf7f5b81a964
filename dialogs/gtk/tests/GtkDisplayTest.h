#pragma once

#include "dialogs/host/tests/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Suites whose cases run GTK in the test process itself, on one virtual display of the process's own:
// GTK opens its display once, so every suite of the program shares it; it ends with the program.
class GtkDisplayTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (display)
            return;
        display = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

  public:
    // Runs GTK's loop until the condition holds or 20 s passed; whether it holds. The rounds are counted
    // too: a virtual machine's clock may leap forward while the machine is held, and a leap alone must not
    // end the wait before the condition had its time.
    static bool iterateUntil(const std::function<bool()>& condition)
    {
        constexpr int ROUND_MS = 5;
        constexpr int ROUNDS = 20000 / ROUND_MS;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int round = 0; !condition() && (round < ROUNDS || std::chrono::steady_clock::now() < deadline); ++round) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ROUND_MS));
        }
        return condition();
    }

    // The widget of the window with this name, searched through its containers; null when none.
    static GtkWidget* namedWidget(GtkWidget* widget, const char* name)
    {
        if (g_strcmp0(gtk_widget_get_name(widget), name) == 0)
            return widget;
        if (!GTK_IS_CONTAINER(widget))
            return nullptr;
        GtkWidget* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child && !found; child = child->next)
            found = namedWidget(GTK_WIDGET(child->data), name);
        g_list_free(children);
        return found;
    }

    // Whether the window manager has placed and sized the mapped window: its frame the same five looks
    // over (last and rounds keep the looks); frame is then where it is.
    static bool placedAndStill(GtkWidget* window, GdkRectangle& last, int& rounds, GdkRectangle& frame)
    {
        gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
        const bool same = frame.x == last.x && frame.y == last.y && frame.width == last.width &&
                          frame.height == last.height;
        last = frame;
        rounds = same ? rounds + 1 : 0;
        return rounds >= 5;
    }

    // Looks at every top-level window every 20 ms while the main loop runs (a dialog's own run too), for
    // as long as it lives.
    class WindowWatch
    {
      public:
        explicit WindowWatch(std::function<void(GtkWidget*)> look) : look_(std::move(look))
        {
            source_ = g_timeout_add(
                20,
                +[](gpointer data) -> gboolean {
                    auto* watch = static_cast<WindowWatch*>(data);
                    GList* windows = gtk_window_list_toplevels();
                    for (GList* item = windows; item != nullptr; item = item->next)
                        watch->look_(GTK_WIDGET(item->data));
                    g_list_free(windows);
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        ~WindowWatch() { g_source_remove(source_); }
        WindowWatch(const WindowWatch&) = delete;
        WindowWatch& operator=(const WindowWatch&) = delete;

      private:
        std::function<void(GtkWidget*)> look_;
        guint source_ = 0;
    };

  protected:
    static inline std::unique_ptr<VirtualDisplay> display;
};
