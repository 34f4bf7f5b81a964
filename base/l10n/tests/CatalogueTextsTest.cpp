#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace
{

// Read while this file's statics are initialised: the catalogue must already be usable then, whatever
// the order in which the translation units are initialised.
const std::string EARLY_TEXT = orvex_signer::localization().message("QS-006001");

struct TextCase {
    const Localization& (*catalogue)();
    const char* key;
    const char* russianUtf8;
    const char* english;
};

class CatalogueTexts : public ::testing::TestWithParam<TextCase>
{
  protected:
    void TearDown() override
    {
        qs::localization().setLanguage(Language::RU);
        orvex_signer::localization().setLanguage(Language::RU);
    }
};

TEST_P(CatalogueTexts, BothLanguagesAndTheSwitch)
{
    const TextCase& c = GetParam();
    const Localization& catalogue = c.catalogue();
    catalogue.setLanguage(Language::RU);
    EXPECT_EQ(encoding::cp1251_to_utf8(catalogue.message(c.key)), c.russianUtf8);
    EXPECT_EQ(std::string(catalogue.message(c.key)), encoding::utf8_to_cp1251(c.russianUtf8));
    catalogue.setLanguage(Language::EN);
    EXPECT_STREQ(catalogue.message(c.key), c.english);
    catalogue.setLanguage(Language::RU);
    EXPECT_EQ(encoding::cp1251_to_utf8(catalogue.message(c.key)), c.russianUtf8);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CatalogueTexts,
    ::testing::Values(
        TextCase{qs::localization, "QS-0001", "Строка не является Base64", "String is not Base64"},
        TextCase{qs::localization, "QS-0002", "Ошибка поиска пути к файлу \"%1\"",
                 "Find file \"%1\" path error "},
        TextCase{qs::localization, "QS-0005", "Строка не является шестнадцатеричной", "String is not hex"},
        TextCase{qs::localization, "QS-0011", "Размер файла \"%1\" больше допустимого",
                 "Size of file \"%1\" is larger than allowed"},
        TextCase{qs::localization, "QS-0014", "Ошибка получения случайных данных",
                 "Error getting random data"},
        TextCase{orvex_signer::localization, "QS-001001", "Сессия не распознана или уже закрыта",
                 "Session is not recognized or already closed"},
        TextCase{orvex_signer::localization, "QS-003001", "Ошибка инициализации графического интерфейса",
                 "GUI initialization error"},
        TextCase{orvex_signer::localization, "QS-003013", "Допустимая длина %1 от %2 до %3 символов",
                 "Allowed length of %1 from %2 to %3 charachters"},
        TextCase{orvex_signer::localization, "QS-004005", "Разрешить использовать \"%1\" для %2?",
                 "Allow to use \"%1\" for %2?"},
        TextCase{orvex_signer::localization, "QS-006001", "Неизвестная команда", "Unknown command"},
        TextCase{orvex_signer::localization, "QS-006002", "Внутренняя ошибка", "Internal error"},
        TextCase{orvex_signer::localization, "QS-006003", "Некорректные параметры", "Incorrect parameters"},
        TextCase{orvex_signer::localization, "QS-006004", "Пустые данные", "Empty data"},
        TextCase{orvex_signer::localization, "QS-006005", "Некорректный формат: %1", "Incorrect format: %1"},
        TextCase{orvex_signer::localization, "QS-008002", "\"ORVEX Darezu\" находится в процессе остановки",
                 "\"ORVEX Darezu\" is in shutdowning progress"},
        TextCase{
            orvex_signer::localization, "QS-008007",
            "Использование ЭП, выпущенных по старым стандартам ГОСТ Р 34.10-2001, возможно только по "
            "31.12.2019",
            "Electronic signatures issued according to the old standarts of GOST R 34.10-2001 are allowed "
            "only until 12/31/2019"},
        TextCase{orvex_signer::localization, "QS-009015", "ORVEX Darezu", "ORVEX Darezu"},
        TextCase{
            orvex_signer::localization, "QS-010013",
            "Нет ни одного свободного сетевого порта в диапазоне %1 - %2. Для работы необходим хотя бы один "
            "свободный порт в этом диапазоне",
            "There is no one free port in range Network port %1 - %2. At least one free port in this range "
            "is "
            "required for correct work"}));

class CatalogueDetails : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        qs::localization().setLanguage(Language::RU);
        orvex_signer::localization().setLanguage(Language::RU);
    }
};

TEST_F(CatalogueDetails, UsableDuringStaticInitialisation)
{
    EXPECT_EQ(encoding::cp1251_to_utf8(EARLY_TEXT), "Неизвестная команда");
}

TEST_F(CatalogueDetails, EnglishTextOfQs0002EndsWithABlank)
{
    qs::localization().setLanguage(Language::EN);
    const std::string text = qs::localization().message("QS-0002");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ' ');
}

TEST_F(CatalogueDetails, UserMismatchTextHasExactlyOneLineFeed)
{
    for (Language language : {Language::RU, Language::EN}) {
        orvex_signer::localization().setLanguage(language);
        const std::string text = orvex_signer::localization().message("QS-008001");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        EXPECT_EQ(text.find(" \n"), std::string::npos);
        EXPECT_EQ(text.find("\n "), std::string::npos);
    }
    orvex_signer::localization().setLanguage(Language::EN);
    EXPECT_EQ(
        std::string(orvex_signer::localization().message("QS-008001")),
        "\"ORVEX Darezu\" is launched on behalf of a different user than the one who launched the browser.\n"
        "Please reinstall \"ORVEX Darezu\" on behalf of the user launching the browser");
}

TEST_F(CatalogueDetails, ArgumentsFillRepeatedAndOrderedPlaceholders)
{
    const Localization& signer = orvex_signer::localization();
    signer.setLanguage(Language::EN);
    EXPECT_EQ(
        signer.message("QS-007004", "Bank"),
        "Password change for \"Bank\" is performing in control panel which was installed with \"Bank\"");
    EXPECT_EQ(signer.message("QS-003013", "PIN", "6", "8"), "Allowed length of PIN from 6 to 8 charachters");
    signer.setLanguage(Language::RU);
    EXPECT_EQ(encoding::cp1251_to_utf8(signer.message("QS-003013", "PIN", "6", "8")),
              "Допустимая длина PIN от 6 до 8 символов");
    EXPECT_EQ(
        encoding::cp1251_to_utf8(signer.message("QS-007004", "Bank")),
        "Для \"Bank\" смена пароля осуществляется в панели управления, которая была установлена вместе с "
        "\"Bank\"");
}

TEST_F(CatalogueDetails, SpecialCharactersOfTheRussianTexts)
{
    const Localization& signer = orvex_signer::localization();
    // The sixth word of this text starts with the Latin letter c.
    const std::string special = signer.message("QS-003011");
    const std::size_t word = special.rfind(' ', special.rfind(' ') - 1) + 1;
    EXPECT_EQ(special[word], 'c');
    EXPECT_EQ(static_cast<unsigned char>(special[word + 1]), 0xEF); // п
    // "ОК" in Cyrillic capitals.
    EXPECT_EQ(std::string(signer.message("QS-009001")), "\xCE\xCA");
}

TEST_F(CatalogueDetails, CrashNoticeCarriesTheSupportAddress)
{
    const Localization& signer = orvex_signer::localization();
    signer.setLanguage(Language::EN);
    const std::string text = signer.message("QS-011001");
    const std::size_t at = text.find('@');
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.rfind("Write a letter to ", at) + 18, text.rfind(' ', at) + 1);
    EXPECT_NE(text.find(" by attaching diagnostic logs", at), std::string::npos);
    EXPECT_EQ(text.find(' ', at), text.find(" by attaching"));
}

TEST_F(CatalogueDetails, KeysInNumberingGapsAreUnknown)
{
    for (Language language : {Language::RU, Language::EN}) {
        orvex_signer::localization().setLanguage(language);
        for (const char* key : {"QS-007003", "QS-010008", "QS-010011", "QS-0001"})
            EXPECT_THROW(orvex_signer::localization().message(key), std::out_of_range) << key;
        qs::localization().setLanguage(language);
        EXPECT_THROW(qs::localization().message("QS-0015"), std::out_of_range);
        EXPECT_THROW(qs::localization().message("QS-006001"), std::out_of_range);
    }
}

} // namespace
