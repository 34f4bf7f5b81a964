#pragma once

#include "dialogs/command/tests/PageSession.h"

#include <gtest/gtest.h>

#include <string>

// Grants the folder to the key through a question answered yes.
inline void grant(const PageSession& page, const std::string& key, const std::string& folder)
{
    page.panels->addPanelAnswers({toolkit::scripted::yes()});
    ASSERT_EQ(page.run(303, {{"propertyKey", key}, {"propertyValue", folder}}).error.code(), 0);
    page.panels->clearTranscript();
}
