#pragma once

#include "commands/crypto/tests/CommandTestSupport.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"

#include <gtest/gtest.h>

#include <memory>

// Every test gets the scripted window back-end installed and English texts; afterwards the back-end
// is taken away again, the texts go back to Russian and every scripted window step must have been used.
class ScriptedWindowsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        toolkit::install(scripted);
        setAllLanguages(Language::EN);
    }
    void TearDown() override
    {
        toolkit::install(nullptr);
        setAllLanguages(Language::RU);
        EXPECT_EQ(scripted->windowStepsLeft(), 0u);
    }

    std::shared_ptr<toolkit::scripted::ScriptedToolkit> scripted =
        std::make_shared<toolkit::scripted::ScriptedToolkit>();
};
