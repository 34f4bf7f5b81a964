#include "base/system/Random.h"
#include "base/l10n/BaseTexts.h"

#include <gtest/gtest.h>

TEST(RandomTest, GivesTheBytesAskedFor)
{
    EXPECT_TRUE(qs::getRandomBytes(0).empty());
    const auto first = qs::getRandomBytes(32);
    const auto second = qs::getRandomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_EQ(qs::getRandomBytes(100000).size(), 100000u);
}

TEST(RandomTest, ErrorTextFollowsTheLanguage)
{
    const qs::GetRandomError error;
    qs::localization().setLanguage(Language::EN);
    EXPECT_STREQ(error.what(), "Error getting random data");
    qs::localization().setLanguage(Language::RU);
    EXPECT_STRNE(error.what(), "Error getting random data");
}
