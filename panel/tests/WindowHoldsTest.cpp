// The panel tells the sites whose windows are held back, each with the end of its hold, and nothing
// once the holds are over.
#include "base/text/Encoding.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/WindowHolds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
    // each site is a line of its own; a name from a page's request shows escaped, never breaking its line
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start <= notice.size(); start = end + 1) {
        end = std::min(notice.find('\n', start), notice.size());
        lines.push_back(notice.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 5u) << notice;
    EXPECT_EQ(lines[3].rfind("evil.example (", 0), 0u) << notice;
    EXPECT_NE(lines[4].find("break.example ("), std::string::npos) << notice;
    EXPECT_EQ(lines[4].rfind("line", 0), 0u) << notice;

    EXPECT_EQ(control_panel::heldWindowsNotice(stored, now + 60), "");
    EXPECT_EQ(control_panel::heldWindowsNotice(nlohmann::json::array(), now), "");
    EXPECT_EQ(control_panel::heldWindowsNotice(nlohmann::json("x"), now), "");
    control_panel::localization().setLanguage(Language::RU);
}

} // namespace
