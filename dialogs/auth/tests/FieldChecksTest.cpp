/*
 * Pins down the messages and the order of the field and form checks, in Russian and English. Most
 * tests build a small policy, run a check through a helper that turns a thrown message into UTF-8
 * text, and compare that text, with an empty string meaning that the input passed. The language is
 * a setting of the shared catalogue, so tests that expect a text choose it first and the fixture
 * puts Russian back after each test.
 */
#include "dialogs/auth/FieldChecks.h"
#include "dialogs/policy/tests/RussianLocale.h"

#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{

// The initializer registers the environment before main runs the tests; GoogleTest owns the object
// and deletes it, so nothing here may.
const auto* const localeCheck = ::testing::AddGlobalTestEnvironment(new RussianLocaleRequired);

// A requirement that no password meets.
struct NeverMet : AbstractChecker {
    bool operator()(std::wstring_view, const std::locale&) const override { return false; }
};

// The message a check shows, as the screen shows it (UTF-8), or "" when the input passed.
template <class Check> std::string message(Check check)
{
    try {
        // Only std::invalid_argument counts as a message. Another exception type leaves the helper
        // and fails the test, so a broken check cannot look like a refused input.
        check();
    } catch (const std::invalid_argument& e) {
        // The Russian catalogue text arrives in code page 1251, while the literals expected here
        // are UTF-8.
        return encoding::cp1251_to_utf8(e.what());
    }
    return {};
}

class FieldChecksTest : public ::testing::Test
{
  protected:
    // The language outlives a test, so without this an English test would change what the next one
    // starts with.
    void TearDown() override { orvex_signer::localization().setLanguage(Language::RU); }
    static void use(Language language) { orvex_signer::localization().setLanguage(language); }
};

// Each requirement's message: the secret's word, one space, the requirement's text, byte for byte in both
// languages (the Russian special-character text begins its word with the Latin letter c).
TEST_F(FieldChecksTest, EachRequirementHasItsMessage)
{
    struct Case {
        PasswordRequirement requirement;
        const char* russian;
        const char* english;
    };
    // The \x63 stands in a literal of its own, which ends the escape there and keeps the Latin
    // letter visible among the Cyrillic ones.
    const Case cases[] = {
        {PasswordRequirement::regex, "должен соответствовать требованиям банка",
         "must meet the bank's requirements"},
        {PasswordRequirement::upperCase, "должен содержать хотя бы одну букву в верхнем регистре",
         "must contain at least one letter in upper case"},
        {PasswordRequirement::lowerCase, "должен содержать хотя бы одну букву в нижнем регистре",
         "must contain at least one letter in lower case"},
        {PasswordRequirement::digit, "должен содержать хотя бы один цифровой символ",
         "must contain at least one digital charachter"},
        {PasswordRequirement::special,
         "должен содержать хотя бы один "
         "\x63"
         "пециальный символ",
         "must contain at least one special charachter"},
        {PasswordRequirement::duplicatedSymbols, "не должен содержать многократно повторяющиеся символы",
         "must not contain multiple repeated characters"},
        {PasswordRequirement::predefinedSequences,
         "не должен содержать символьные последовательности из словаря",
         "must not contain character sequences from the dictionary"},
        {PasswordRequirement::duplicatedCombinations,
         "не должен содержать повторные или отраженные последовательности символов",
         "must not contain repeated or reflected sequences of symbols"},
    };
    for (const Case& c : cases) {
        // A fresh policy for each case holds a single requirement. The five characters of "value"
        // lie within 1 to 160, so that requirement is the only thing that can fail.
        PasswordPolicy policy{1, 160, {}};
        policy.requirements[c.requirement] = std::make_shared<NeverMet>();
        // The name "x" appears in no expected text: requirement messages begin with the word for
        // the kind of secret, not with the field's name.
        const InputField field{"x", L"value"};
        use(Language::RU);
        EXPECT_EQ(message([&] { checkField(field, policy, PIN_FIELD_NAMES); }),
                  std::string("PIN-код ") + c.russian);
        EXPECT_EQ(message([&] { checkField(field, policy, PASSWORD_FIELD_NAMES); }),
                  std::string("Пароль ") + c.russian);
        use(Language::EN);
        EXPECT_EQ(message([&] { checkField(field, policy, PIN_FIELD_NAMES); }),
                  std::string("PIN-code ") + c.english);
        EXPECT_EQ(message([&] { checkField(field, policy, PASSWORD_FIELD_NAMES); }),
                  std::string("Password ") + c.english);
    }
}

// Only the first failing requirement is reported.
TEST_F(FieldChecksTest, OnlyTheFirstFailedRequirementIsReported)
{
    PasswordPolicy policy{1, 160, {}};
    // Digit is added before lower case, yet the lower-case message is expected, so the order of
    // reporting does not follow the order of insertion.
    policy.requirements[PasswordRequirement::digit] = std::make_shared<NeverMet>();
    policy.requirements[PasswordRequirement::lowerCase] = std::make_shared<NeverMet>();
    use(Language::EN);
    EXPECT_EQ(message([&] {
                  checkField({"x", L"v"}, policy, PASSWORD_FIELD_NAMES);
              }),
              "Password must contain at least one letter in lower case");
}

// The steps a window cannot reach: a current value over 160 characters, and the range message's words.
TEST_F(FieldChecksTest, CurrentValueIsCheckedUnderTheStandardPolicyOnly)
{
    // One character over the standard maximum of 160, and below it a value exactly at that
    // maximum.
    const std::wstring tooLong(161, L'1');
    const std::wstring longest(160, L'1');
    const PasswordPolicy strict{6, 8, {}};
    use(Language::RU);
    // The strict policy allows 6 to 8, but the message names 1 to 160, which shows that the
    // current value was measured by the standard policy. The new value is valid, so it cannot be
    // the cause.
    EXPECT_EQ(message([&] {
                  checkChangeForm({{"cur", tooLong}, {"new", L"123456"}, {"conf", L"123456"}},
                                  PIN_FIELD_NAMES, strict);
              }),
              "Допустимая длина PIN-кода от 1 до 160 символов");
    use(Language::EN);
    // 160 characters are far over the strict maximum of 8 and still pass as a current value.
    EXPECT_EQ(message([&] {
                  checkChangeForm({{"cur", longest}, {"new", L"123456"}, {"conf", L"123456"}},
                                  PIN_FIELD_NAMES, strict);
              }),
              "");
    // The other end: a current value of one character is under the strict minimum of 6, while the
    // new value sits exactly at the maximum of 8.
    EXPECT_EQ(message([&] {
                  checkChangeForm({{"cur", L"1"}, {"new", L"12345678"}, {"conf", L"12345678"}},
                                  PASSWORD_FIELD_NAMES, strict);
              }),
              "");
    // Nine characters are one too many for the new value, and now the message carries the strict
    // range.
    EXPECT_EQ(message([&] {
                  checkChangeForm({{"cur", L"1"}, {"new", L"123456789"}, {"conf", L"123456789"}},
                                  PASSWORD_FIELD_NAMES, strict);
              }),
              "Allowed length of of password from 6 to 8 charachters");
}

// Lengths count code points: eight Cyrillic letters are eight characters.
TEST_F(FieldChecksTest, LengthsCountCharacters)
{
    // The value has six Cyrillic letters and two digits: 8 code points, but 14 bytes in UTF-8. A
    // count of bytes would put it over the maximum of 8.
    const PasswordPolicy eight{6, 8, {}};
    EXPECT_EQ(message([&] { checkField({"x", L"пароль12"}, eight, PASSWORD_FIELD_NAMES); }), "");
}

// The set form compares the whole values: a different length or one different character.
TEST_F(FieldChecksTest, SetFormComparesTheWholeValues)
{
    const PasswordPolicy any{1, 160, {}};
    use(Language::EN);
    // In turn: one character shorter, one longer, a different last character and a different first
    // one. All lengths fit the policy, which has no requirements, so only the comparison can
    // refuse them.
    for (const wchar_t* confirmation : {L"abcd", L"abcdef", L"abcdf", L"Abcde"})
        EXPECT_EQ(message([&] {
                      checkSetForm({{"n", L"abcde"}, {"c", confirmation}}, PASSWORD_FIELD_NAMES, any);
                  }),
                  "Entered passwords are not match");
    EXPECT_EQ(message([&] {
                  checkSetForm({{"n", L"abcde"}, {"c", L"abcde"}}, PASSWORD_FIELD_NAMES, any);
              }),
              "");
}

} // namespace
