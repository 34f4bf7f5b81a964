#include "base/l10n/Localization.h"
#include "base/l10n/CatalogueError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{

const Localization& sample()
{
    static const Localization catalogue{
        {"T-000001", "Привет", "Hello"},
        {"T-000002", "Файл \"%1\" из %2", "File \"%1\" of %2"},
    };
    return catalogue;
}

class LocalizationTest : public ::testing::Test
{
  protected:
    void TearDown() override { sample().setLanguage(Language::RU); }
};

TEST_F(LocalizationTest, StartsInRussianAndStoresRussianAsWindows1251)
{
    EXPECT_EQ(sample().language(), Language::RU);
    // "Привет" in Windows-1251.
    EXPECT_EQ(std::string(sample().message("T-000001")), "\xCF\xF0\xE8\xE2\xE5\xF2");
}

TEST_F(LocalizationTest, LanguageSwitchChangesTheAnswer)
{
    sample().setLanguage(Language::EN);
    EXPECT_STREQ(sample().message("T-000001"), "Hello");
    sample().setLanguage(Language::RU);
    EXPECT_EQ(std::string(sample().message("T-000001")), "\xCF\xF0\xE8\xE2\xE5\xF2");
}

TEST_F(LocalizationTest, UkrainianFallsBackToEnglish)
{
    sample().setLanguage(Language::UK);
    EXPECT_EQ(sample().language(), Language::UK);
    EXPECT_STREQ(sample().message("T-000001"), "Hello");
    EXPECT_THROW(sample().message("T-999999"), std::out_of_range);
}

TEST_F(LocalizationTest, UnknownKeyThrowsOutOfRangeInEveryLanguage)
{
    for (Language language : {Language::RU, Language::EN}) {
        sample().setLanguage(language);
        EXPECT_THROW(sample().message("T-999999"), std::out_of_range);
        EXPECT_THROW(sample().message(nullptr), std::out_of_range);
        EXPECT_THROW(sample().message("T-999999", "a"), std::out_of_range);
    }
}

TEST_F(LocalizationTest, MessageWithArgumentsFillsPlaceholders)
{
    sample().setLanguage(Language::EN);
    EXPECT_EQ(sample().message("T-000002", "a.txt", "3"), "File \"a.txt\" of 3");
    EXPECT_EQ(sample().message("T-000002", "a.txt", nullptr, nullptr, nullptr, nullptr),
              "File \"a.txt\" of %2");
    sample().setLanguage(Language::RU);
    EXPECT_EQ(sample().message("T-000002", "a", "b"), "\xD4\xE0\xE9\xEB \"a\" \xE8\xE7 b");
}

TEST_F(LocalizationTest, TextsGivenAsStoredAreNotConverted)
{
    const Localization stored({{"K-1", "\xC0"}}, {{"K-1", "A"}});
    EXPECT_STREQ(stored.message("K-1"), "\xC0");
    stored.setLanguage(Language::EN);
    EXPECT_STREQ(stored.message("K-1"), "A");
}

TEST_F(LocalizationTest, ReturnedTextStaysValidAndKeepsItsLanguage)
{
    const char* russian = sample().message("T-000001");
    sample().setLanguage(Language::EN);
    EXPECT_EQ(std::string(russian), "\xCF\xF0\xE8\xE2\xE5\xF2");
}

class SampleError : public qs::CatalogueError
{
  public:
    SampleError() : CatalogueError(sample(), "T-000001") {}
};

TEST_F(LocalizationTest, CatalogueErrorReadsTheCurrentLanguageAtEachCall)
{
    const SampleError error;
    EXPECT_EQ(std::string(error.what()), "\xCF\xF0\xE8\xE2\xE5\xF2");
    sample().setLanguage(Language::EN);
    EXPECT_STREQ(error.what(), "Hello");
    EXPECT_STREQ(error.key(), "T-000001");

    const qs::CatalogueError unknown(sample(), "T-404");
    EXPECT_STREQ(unknown.what(), "T-404");
}

} // namespace
