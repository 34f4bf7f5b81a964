/*
 * Builds password policies, constructs a validator from each with a password, and reads back the
 * length verdict, the requirements listed and the answer to each. The checkers run inside the
 * constructor: recorded calls are complete when it returns, and an error from a checker leaves
 * through it. Recording checkers show the order and locale of the calls, real ones the results.
 * The last two tests cover what surrounds the checks: the process's locale and the messages of the
 * shared catalogue.
 */
#include "dialogs/policy/CharacterClassCheckers.h"
#include "dialogs/policy/DuplicatedSymbolsChecker.h"
#include "dialogs/policy/PasswordValidator.h"
#include "dialogs/policy/RegexChecker.h"
#include "dialogs/policy/tests/RussianLocale.h"

#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <regex>
#include <string>
#include <vector>

namespace
{

// Needed here because the expected results depend on Cyrillic letters being classified.
const auto* const localeCheck = ::testing::AddGlobalTestEnvironment(new RussianLocaleRequired);

// Records each call: which requirement ran, in which locale, and answers as told.
struct CallLog {
    // Both lists grow by one entry per call, so equal positions belong to the same call.
    std::vector<int> order;
    std::vector<std::string> locales;
};

class RecordingChecker : public AbstractChecker
{
  public:
    RecordingChecker(CallLog& log, int id, bool answer) : log_(log), id_(id), answer_(answer) {}
    bool operator()(std::wstring_view, const std::locale& locale) const override
    {
        log_.order.push_back(id_);
        // The name is stored rather than the locale, so it can be compared with RU_LOCALE as text.
        log_.locales.push_back(locale.name());
        return answer_;
    }

  private:
    CallLog& log_;
    int id_;
    bool answer_;
};

TEST(ValidatorTest, APolicyWithoutRequirementsOnlyChecksTheLength)
{
    // The flag is the expected isOutOfRange, so true means a length that is refused. Both ends of
    // the range belong to it: 1 and 160 characters pass, 0 and 161 do not.
    const std::vector<std::pair<std::wstring, bool>> cases{
        {L"", true}, {L"a", false}, {std::wstring(160, L'я'), false}, {std::wstring(161, L'я'), true}};
    for (const auto& [password, outOfRange] : cases) {
        const PasswordValidator validator(STANDART_PASSWORD_POLICY, password);
        EXPECT_EQ(validator.isOutOfRange(), outOfRange) << password.size();
        EXPECT_TRUE(validator.requirementList().empty());
        // Asking for a requirement the policy lacks gives false rather than an error.
        EXPECT_FALSE(validator.hasRequirement(PasswordRequirement::digit));
    }
}

TEST(ValidatorTest, LengthIsCountedInCodePoints)
{
    // The lengths tried are 4, 8 and 9 characters against a range of 6 to 8. In UTF-8 the first
    // would take 8 bytes and the second 16, so counting bytes would turn both answers round.
    const PasswordPolicy policy{6, 8, {}};
    EXPECT_TRUE(PasswordValidator(policy, L"ёжик").isOutOfRange());
    EXPECT_FALSE(PasswordValidator(policy, L"ёжикёжик").isOutOfRange());
    EXPECT_TRUE(PasswordValidator(policy, L"ёжикёжикё").isOutOfRange());
}

TEST(ValidatorTest, RunsEveryRequirementInAscendingOrderInTheRussianLocale)
{
    CallLog log;
    PasswordPolicy policy{6, 32, {}};
    // The numbers are added out of order, so an ascending log cannot come from the order of
    // insertion. Even ones answer true and odd ones false.
    for (int id : {8, 3, 1, 6, 2, 7, 5, 4})
        policy.requirements[static_cast<PasswordRequirement>(id)] =
            std::make_shared<RecordingChecker>(log, id, id % 2 == 0);

    // Constructing the validator makes all eight calls; the log is complete after this line.
    const PasswordValidator validator(policy, L"пароль");

    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})); // a failing one stops nothing
    // One locale name per call, each the Russian one.
    EXPECT_EQ(log.locales, std::vector<std::string>(8, RU_LOCALE));
    std::vector<int> listed;
    // The list holds the policy's requirements whether met or not; hasRequirement tells which are.
    for (PasswordRequirement requirement : validator.requirementList()) {
        listed.push_back(static_cast<int>(requirement));
        EXPECT_EQ(validator.hasRequirement(requirement), static_cast<int>(requirement) % 2 == 0);
    }
    EXPECT_EQ(listed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ValidatorTest, ARequirementThePolicyDoesNotHoldIsNotMet)
{
    PasswordPolicy policy{1, 160, {}};
    policy.requirements[PasswordRequirement::digit] = std::make_shared<DigitChecker>();
    const PasswordValidator validator(policy, L"12345");
    EXPECT_TRUE(validator.hasRequirement(PasswordRequirement::digit));
    EXPECT_FALSE(validator.hasRequirement(PasswordRequirement::upperCase));
    // Asking about upperCase above did not add it to the list.
    EXPECT_EQ(validator.requirementList(), std::vector<PasswordRequirement>{PasswordRequirement::digit});
}

TEST(ValidatorTest, RealCheckersGiveTheirResults)
{
    PasswordPolicy policy{6, 32, {}};
    policy.requirements[PasswordRequirement::upperCase] = std::make_shared<UpperCaseChecker>();
    policy.requirements[PasswordRequirement::lowerCase] = std::make_shared<LowerCaseChecker>();
    policy.requirements[PasswordRequirement::digit] = std::make_shared<DigitChecker>();
    // Allows each character twice at most.
    policy.requirements[PasswordRequirement::duplicatedSymbols] =
        std::make_shared<DuplicatedSymbolsChecker>(2);
    // Seven characters, with П as the capital, 1 as the digit and no character twice, so every
    // requirement is met.
    const PasswordValidator validator(policy, L"Пароль1");
    EXPECT_FALSE(validator.isOutOfRange());
    EXPECT_TRUE(validator.hasRequirement(PasswordRequirement::upperCase));
    EXPECT_TRUE(validator.hasRequirement(PasswordRequirement::lowerCase));
    EXPECT_TRUE(validator.hasRequirement(PasswordRequirement::digit));
    EXPECT_TRUE(validator.hasRequirement(PasswordRequirement::duplicatedSymbols));
    // The same policy serves a second validator. This password has six characters, the lowest
    // length allowed, but no capital and no digit.
    const PasswordValidator weak(policy, L"пароль");
    EXPECT_FALSE(weak.hasRequirement(PasswordRequirement::upperCase));
    EXPECT_FALSE(weak.hasRequirement(PasswordRequirement::digit));
}

TEST(ValidatorTest, AnInvalidBankPatternRaisesFromTheValidator)
{
    PasswordPolicy policy{6, 32, {}};
    // Creating the checker only stores the pattern, so the broken expression raises nothing yet.
    policy.requirements[PasswordRequirement::regex] = std::make_shared<RegexChecker>(L"[a-");
    // The error appears when the constructor runs the check, and the validator lets it through
    // instead of reporting the requirement as not met.
    EXPECT_THROW(PasswordValidator(policy, L"abcdef"), std::regex_error);
}

// The folding relies on the process keeping the "C" locale: nothing the checks run may set another.
TEST(ValidatorTest, TheProcessKeepsTheCLocaleSoCyrillicIsNotFolded)
{
    // One requirement uses the Russian locale and the other goes through the child process, so
    // both kinds of check have run before the locale is looked at.
    PasswordPolicy policy{6, 32, {}};
    policy.requirements[PasswordRequirement::upperCase] = std::make_shared<UpperCaseChecker>();
    policy.requirements[PasswordRequirement::regex] = std::make_shared<RegexChecker>(L".*");
    const PasswordValidator validator(policy, L"Пароль");
    // A null second argument only asks for the current locale and changes nothing.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    // Shows the effect on folding: the Cyrillic capital comes back unchanged, while the Latin one
    // becomes small.
    EXPECT_EQ(std::towlower(L'Я'), static_cast<std::wint_t>(L'Я'));
    EXPECT_EQ(std::towlower(L'Q'), static_cast<std::wint_t>(L'q'));
}

// What the dialogs say when a requirement is not met, as the catalogue holds it in both languages.
TEST(ValidatorTest, EachRequirementHasItsMessageInBothLanguages)
{
    struct Text {
        PasswordRequirement requirement;
        const char* code;
        const char* russian;
        const char* english;
    };
    // The texts are compared character for character, so a change of wording in the catalogue has
    // to be made here as well.
    const std::vector<Text> texts{
        {PasswordRequirement::regex, "QS-003023", "должен соответствовать требованиям банка",
         "must meet the bank's requirements"},
        {PasswordRequirement::upperCase, "QS-003008",
         "должен содержать хотя бы одну букву в верхнем регистре",
         "must contain at least one letter in upper case"},
        {PasswordRequirement::lowerCase, "QS-003009", "должен содержать хотя бы одну букву в нижнем регистре",
         "must contain at least one letter in lower case"},
        {PasswordRequirement::digit, "QS-003010", "должен содержать хотя бы один цифровой символ",
         "must contain at least one digital charachter"},
        {PasswordRequirement::special, "QS-003011", "должен содержать хотя бы один cпециальный символ",
         "must contain at least one special charachter"},
        {PasswordRequirement::duplicatedSymbols, "QS-003020",
         "не должен содержать многократно повторяющиеся символы",
         "must not contain multiple repeated characters"},
        {PasswordRequirement::predefinedSequences, "QS-003021",
         "не должен содержать символьные последовательности из словаря",
         "must not contain character sequences from the dictionary"},
        {PasswordRequirement::duplicatedCombinations, "QS-003022",
         "не должен содержать повторные или отраженные последовательности символов",
         "must not contain repeated or reflected sequences of symbols"},
    };
    const Localization& catalogue = orvex_signer::localization();
    // The catalogue is shared by the whole process, so its language is remembered here and put
    // back at the end for the tests that follow.
    const Language before = catalogue.language();
    for (const Text& text : texts) {
        catalogue.setLanguage(Language::RU);
        // The catalogue gives its Russian text in cp1251, while the expected text is UTF-8, so it
        // is converted before the comparison.
        EXPECT_EQ(encoding::cp1251_to_utf8(catalogue.message(text.code)), text.russian) << text.code;
        catalogue.setLanguage(Language::EN);
        // Compares the characters; comparing the two pointers would say nothing about the text.
        EXPECT_STREQ(catalogue.message(text.code), text.english) << text.code;
    }
    // A failed EXPECT does not leave the loop, so the language is restored after a mismatch too.
    catalogue.setLanguage(before);
}

} // namespace
