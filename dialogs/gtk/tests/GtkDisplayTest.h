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

  protected:
    static inline std::unique_ptr<VirtualDisplay> display;
};
