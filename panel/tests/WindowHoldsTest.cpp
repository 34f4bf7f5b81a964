// The panel tells the sites whose windows are held back, each with the end of its hold, and nothing
// once the holds are over.
#include "base/text/Encoding.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/WindowHolds.h"

#include <gtest/gtest.h>

namespace
{

TEST(WindowHolds, TheNoticeNamesTheHeldSitesUntilTheirHoldsEnd)
{
    control_panel::localization().setLanguage(Language::EN);
    const std::time_t now = 1'800'000'000;
    const nlohmann::json stored = nlohmann::json::array({
        {{"site", "evil.example"}, {"until", now + 30}},
        {{"site", "over.example"}, {"until", now}},
        {{"site", "line\nbreak.example"}, {"until", now + 60}},
        {{"site", 5}, {"until", now + 60}},
        "not a hold",
    });
    const std::string notice = encoding::cp1251_to_utf8(control_panel::heldWindowsNotice(stored, now));
    EXPECT_EQ(notice.rfind("Windows of these sites are held back", 0), 0u) << notice;
    EXPECT_NE(notice.find("evil.example ("), std::string::npos) << notice;
    EXPECT_EQ(notice.find("over.example"), std::string::npos) << notice;
    // a name from a page's request shows escaped, never as a line of its own
    EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
    EXPECT_NE(notice.find("break.example"), std::string::npos) << notice;

    EXPECT_EQ(control_panel::heldWindowsNotice(stored, now + 60), "");
    EXPECT_EQ(control_panel::heldWindowsNotice(nlohmann::json::array(), now), "");
    EXPECT_EQ(control_panel::heldWindowsNotice(nlohmann::json("x"), now), "");
    control_panel::localization().setLanguage(Language::RU);
}

} // namespace
