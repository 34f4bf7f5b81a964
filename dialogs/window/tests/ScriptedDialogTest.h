#pragma once

#include "dialogs/toolkit/scripted/ScriptedToolkit.h"

#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace s = toolkit::scripted;

// Every test gets a fresh scripted back-end, installed as the current one, and English texts; the back-end
// is taken away again and every scripted step must have been used.
class ScriptedDialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        scripted = std::make_shared<s::ScriptedToolkit>();
        toolkit::install(scripted);
        orvex_signer::localization().setLanguage(Language::EN);
    }
    void TearDown() override
    {
        toolkit::install(nullptr);
        orvex_signer::localization().setLanguage(Language::RU);
        EXPECT_EQ(scripted->windowStepsLeft(), 0u);
        EXPECT_EQ(scripted->panelAnswersLeft(), 0u);
    }

    bool transcriptHas(const std::string& line) const
    {
        const auto lines = scripted->transcript();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The last line that starts with the prefix, or "" when there is none.
    std::string lastLine(const std::string& prefix) const
    {
        const auto lines = scripted->transcript();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (line->rfind(prefix, 0) == 0)
                return *line;
        return {};
    }

    std::shared_ptr<s::ScriptedToolkit> scripted;
};

// A catalogue text as the screen shows it.
inline std::string shownText(const std::string& cp1251)
{
    return encoding::cp1251_to_utf8(cp1251);
}
