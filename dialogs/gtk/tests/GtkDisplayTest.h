#pragma once

#include "dialogs/host/tests/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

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

    static inline std::unique_ptr<VirtualDisplay> display;
};
