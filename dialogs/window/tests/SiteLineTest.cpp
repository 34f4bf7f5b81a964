#include "dialogs/window/SiteLine.h"

#include "base/l10n/SignerTexts.h"

#include <gtest/gtest.h>

namespace
{

class SiteLine : public ::testing::Test
{
  protected:
    void SetUp() override { orvex_signer::localization().setLanguage(Language::EN); }
    void TearDown() override { orvex_signer::localization().setLanguage(Language::RU); }
};

TEST_F(SiteLine, NamesTheOriginAsSentInTheCataloguesLanguage)
{
    EXPECT_EQ(gui::siteLine("https://bank.example"), "Requested by the site: https://bank.example");
    EXPECT_EQ(gui::siteLine("http://127.0.0.2:8080"), "Requested by the site: http://127.0.0.2:8080");
    orvex_signer::localization().setLanguage(Language::RU);
    EXPECT_EQ(gui::siteLine("https://bank.example"), "Запрашивает сайт: https://bank.example");
}

TEST_F(SiteLine, WhatHidesOrReordersTextIsShownAndPlaceholdersStay)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://bank.example\u202Elpmaxe.live", "https://bank.example\\u202Elpmaxe.live"},
        {std::string("https://a\0b", 11), "https://a\\u0000b"},
        {"https://a\nb", "https://a\\u000Ab"},
        {"https://%1.example", "https://%1.example"},
        {"https://xn--80a.example", "https://xn--80a.example"},
    };
    for (const auto& [origin, shown] : cases)
        EXPECT_EQ(gui::siteLine(origin), "Requested by the site: " + shown) << shown;
}

// A name longer than the line keeps its scheme and its end, where the owning domain is; the part a
// look-alike would pad is what goes.
TEST_F(SiteLine, ALongOriginKeepsItsSchemeAndItsEnd)
{
    const std::string padding(200, 'a');
    const std::string origin = "https://bank.example." + padding + ".evil.example:8443";
    const std::string line = gui::siteLine(origin);
    const std::string shown = line.substr(std::string("Requested by the site: ").size());
    EXPECT_EQ(shown.rfind("https://\u2026", 0), 0u) << shown;
    EXPECT_TRUE(shown.ends_with(".evil.example:8443")) << shown;
    // 64 characters: the ellipsis is one character of three bytes.
    EXPECT_EQ(shown.size(), 64u + 2u);
    const std::string exact = "https://" + std::string(56, 'b');
    EXPECT_EQ(gui::siteLine(exact), "Requested by the site: " + exact);
    // Characters, not bytes, are counted, and none is cut in two.
    const std::string cyrillic = "https://" + std::string(100, 'x') + "\u0431\u0430\u043D\u043A";
    const std::string cut = gui::siteLine(cyrillic);
    EXPECT_TRUE(cut.ends_with("\u0431\u0430\u043D\u043A")) << cut;
}

} // namespace
