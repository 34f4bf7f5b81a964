#pragma once

#include "dialogs/host/tests/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// A suite whose cases run GTK in the test process itself, on one virtual display of the suite's own.
class GtkDisplayTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        display = new VirtualDisplay();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite()
    {
        delete display;
        display = nullptr;
    }

    static inline VirtualDisplay* display = nullptr;
};
