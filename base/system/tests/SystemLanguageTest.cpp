#include "base/fs/tests/TestSupport.h"
#include "base/system/Installation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char* name : NAMES) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    static constexpr const char* NAMES[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

} // namespace

TEST(SystemLanguageTest, FirstTwoLettersOfTheLocale)
{
    const std::pair<const char*, Language> cases[] = {
        {"ru_RU.UTF-8", Language::RU}, {"en_US.UTF-8", Language::EN}, {"uk_UA", Language::UK},
        {"en", Language::EN},          {"de_DE.UTF-8", Language::RU}, {"C", Language::RU},
        {"C.UTF-8", Language::RU},     {"POSIX", Language::RU},       {"", Language::RU},
        {"e", Language::RU},
    };
    for (const auto& [locale, language] : cases)
        EXPECT_EQ(orvex_signer::languageOfLocale(locale), language) << locale;
}

TEST(SystemLanguageTest, DefaultLocaleFile)
{
    testsupport::TempFolder folder;
    const auto path = folder / "locale";
    testsupport::writeText(path, "# default locale\nLANG=\"en_US.UTF-8\"\n");
    EXPECT_EQ(orvex_signer::localeOfDefaults(path), "en_US.UTF-8");
    testsupport::writeText(path, "LANG=en_US.UTF-8\nLC_MESSAGES='uk_UA.UTF-8'\n");
    EXPECT_EQ(orvex_signer::localeOfDefaults(path), "uk_UA.UTF-8");
    testsupport::writeText(path, "LC_ALL=ru_RU\r\nLC_MESSAGES=uk_UA\r\n");
    EXPECT_EQ(orvex_signer::localeOfDefaults(path), "ru_RU");
    testsupport::writeText(path, "LANG=\n");
    EXPECT_EQ(orvex_signer::localeOfDefaults(path), "");
    EXPECT_EQ(orvex_signer::localeOfDefaults(folder / "missing"), "");
}

TEST_F(LocaleEnvironment, StrongestSetVariableDecides)
{
    ::setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(orvex_signer::language(), Language::EN);
    ::setenv("LC_MESSAGES", "uk_UA.UTF-8", 1);
    EXPECT_EQ(orvex_signer::language(), Language::UK);
    ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
    EXPECT_EQ(orvex_signer::language(), Language::RU);
    ::setenv("LC_ALL", "", 1); // set but empty: not a choice
    EXPECT_EQ(orvex_signer::language(), Language::UK);
    ::setenv("LC_MESSAGES", "C", 1);
    EXPECT_EQ(orvex_signer::language(), Language::RU);
}

TEST_F(LocaleEnvironment, WithoutVariablesTheSystemDefaultDecides)
{
    EXPECT_EQ(orvex_signer::language(),
              orvex_signer::languageOfLocale(orvex_signer::localeOfDefaults("/etc/default/locale")));
}
