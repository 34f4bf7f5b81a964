/*
 * Drives the password checkers and the text search helpers through tables of fixed inputs with
 * known answers. A checker row pairs a checker, held through its base class, with a password and
 * the expected verdict, and a loop calls each row in the Russian locale. True means the
 * requirement is met, so for the checkers that forbid repeats or sequences it means nothing
 * forbidden was found. The search helpers need no locale and are called directly.
 */
#include "dialogs/policy/CharacterClassCheckers.h"
#include "dialogs/policy/DuplicatedCombinationsChecker.h"
#include "dialogs/policy/DuplicatedSymbolsChecker.h"
#include "dialogs/policy/LengthChecker.h"
#include "dialogs/policy/PredefinedSequencesChecker.h"
#include "dialogs/policy/TextSearch.h"
#include "dialogs/policy/tests/RussianLocale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const localeCheck = ::testing::AddGlobalTestEnvironment(new RussianLocaleRequired);

struct CheckerCase {
    // Printed on failure; it is the only thing that tells which row went wrong.
    const char* what;
    // Shared, because several rows use the same checker object.
    std::shared_ptr<AbstractChecker> checker;
    std::wstring password;
    bool holds;
};

// The length is the size of the window cut from each sequence. A sequence shorter than the window
// gives none: L"abc" with length 4 forbids nothing.
std::shared_ptr<AbstractChecker> sequences(std::vector<std::wstring> list, std::uint8_t length)
{
    return std::make_shared<PredefinedSequencesChecker>(std::move(list), length);
}

std::shared_ptr<AbstractChecker> defaultSequences(std::uint8_t length)
{
    return sequences(defaultPredefinedSequences(), length);
}

TEST(CheckersTest, AnswerEachCaseUnderTheRussianLocale)
{
    const auto upper = std::make_shared<UpperCaseChecker>();
    const auto lower = std::make_shared<LowerCaseChecker>();
    const auto digit = std::make_shared<DigitChecker>();
    const auto special = std::make_shared<SpecialChecker>();
    // The 2 is the greatest number of times a character may occur after folding: L"AAa" folds to
    // three a and fails, while L"aAbB" has two of each and holds.
    const auto symbols2 = std::make_shared<DuplicatedSymbolsChecker>(2);
    // The number is the shortest piece that may not come back, as written or mirrored. In L"abxba"
    // the pair ab at 0 returns as ba at 3, so the check fails.
    const auto combinations2 = std::make_shared<DuplicatedCombinationsChecker>(2);
    // A password is examined only when it has at least half its length, rounded down, plus 3
    // characters. Four characters are fewer than 2 + 3 and hold unexamined; five are exactly 2 + 3
    // and are searched.
    const auto combinations3 = std::make_shared<DuplicatedCombinationsChecker>(3);
    const std::vector<CheckerCase> cases{
        {"small Cyrillic and digits have no capital", upper, L"пароль123", false},
        {"a Cyrillic capital", upper, L"Пароль123", true},
        {"a Latin capital", upper, L"abC", true},
        {"Cyrillic capitals only have no small letter", lower, L"ПАРОЛЬ1", false},
        {"a small Cyrillic letter", lower, L"ПАРОЛь1", true},
        {"letters only have no digit", digit, L"Пароль", false},
        {"one digit", digit, L"Пароль7", true},
        {"letters and digits have no punctuation", special, L"Пароль7", false},
        {"the number sign is punctuation", special, L"Пароль№", true},
        {"a backslash is punctuation", special, L"a\\b", true},
        {"a space is not punctuation", special, L"a b", false},
        {"empty fails upper", upper, L"", false},
        {"empty fails lower", lower, L"", false},
        {"empty fails digit", digit, L"", false},
        {"empty fails special", special, L"", false},
        // Cyrillic letters are not folded: Я twice and я once is no letter three times.
        {"Cyrillic capital twice, small once", symbols2, L"ЯЯя", true},
        {"Latin capital twice, small once", symbols2, L"AAa", false},
        {"one letter twice in two forms", symbols2, L"aAbB", true},
        {"a digit three times apart", symbols2, L"1a1b1", false},
        {"empty has no repeated character", symbols2, L"", true},
        {"a 3-letter sequence is shorter than the window", sequences({L"abc", L"xy"}, 4), L"abcxyabc", true},
        {"sequence capitals never meet the folded password", sequences({L"QWE"}, 3), L"QWEqwe", true},
        {"three neighbours of the first keyboard row", defaultSequences(3), L"Xqwe1", false},
        {"the Latin alphabet's end backwards", defaultSequences(3), L"zyx", false},
        {"a Russian keyboard row window", defaultSequences(3), L"1йцу", false},
        {"a Cyrillic capital window is not folded", defaultSequences(3), L"ЙЦУ", true},
        {"a Ukrainian alphabet window", defaultSequences(3), L"єжз", false},
        {"the digit row wraps to zero", defaultSequences(2), L"a09", false},
        {"no window of three", defaultSequences(3), L"qaz1ws", true},
        {"first pair back reversed at the end", combinations2, L"abxba", false},
        {"one pair written twice", combinations2, L"abab", false},
        {"four different characters", combinations2, L"abcd", true},
        {"case does not hide a repeat", combinations2, L"AbaB", false},
        {"four characters are too short for three", combinations3, L"abab", true},
        {"five characters are examined and hold", combinations3, L"abcab", true},
        {"a triple repeated in six", combinations3, L"abcabc", false},
        {"a triple mirrored in six", combinations3, L"abccba", false},
        {"a backslash pair repeated", combinations2, L"\\a\\a", false},
        {"length 3 within 2..4", std::make_shared<LengthChecker>(2, 4), L"abc", true},
        {"length 5 above 2..4", std::make_shared<LengthChecker>(2, 4), L"abcde", false},
        {"length in code points, not bytes", std::make_shared<LengthChecker>(4, 4), L"ёжик", true},
    };
    const std::locale locale = russianLocale();
    // EXPECT lets the loop go on, so one run shows every wrong row.
    for (const CheckerCase& c : cases)
        EXPECT_EQ((*c.checker)(c.password, locale), c.holds) << c.what;
}

// A bank's sequence is plain text: the shifted digit row, brackets, a dot and a backslash mean
// themselves and never turn the check into an error or a match of anything.
TEST(CheckersTest, PageSequencesAreMatchedAsLiteralText)
{
    // The last entry is three characters in memory: a backslash, d and 1. With length 2 the dot
    // entry gives the windows "x." and ".y"; an unescaped ".y" would match L"ay", and an unescaped
    // backslash window would match the digit 5.
    const std::vector<std::wstring> page{L"!@#$%^&*()_+", L"[]{}", L"x.y", L"\\d1"};
    const std::vector<CheckerCase> cases{
        {"a window holding a parenthesis", sequences(page, 3), L"ab&*(x", false},
        {"its mirror image", sequences(page, 3), L"ab)(*x", false},
        {"no window at all", sequences(page, 3), L"abc", true},
        {"brackets as text", sequences(page, 2), L"a[]b", false},
        {"a lone bracket is no window", sequences(page, 2), L"a[b", true},
        {"a dot matches only a dot", sequences(page, 2), L"ay", true},
        {"the dot window itself", sequences(page, 2), L"a.yb", false},
        {"a backslash window is not a digit class", sequences(page, 2), L"5", true},
        {"the backslash window itself", sequences(page, 2), L"q\\dq", false},
    };
    const std::locale locale = russianLocale();
    for (const CheckerCase& c : cases)
        EXPECT_EQ((*c.checker)(c.password, locale), c.holds) << c.what;
}

TEST(CheckersTest, BackslashesUnderRequirementEightAreCheckedWithoutError)
{
    const std::locale locale = russianLocale();
    // Both passwords have eight different characters, so no piece of any length can return and the
    // only thing that could spoil the answer is the backslash.
    for (std::uint8_t m : {1, 2, 3}) {
        EXPECT_TRUE(DuplicatedCombinationsChecker(m)(L"x\\y12345", locale)) << int(m);
        EXPECT_TRUE(DuplicatedCombinationsChecker(m)(L"ab\\cdefgh", locale)) << int(m);
    }
    // The pair of a and a backslash stands at 0 and again at 3.
    EXPECT_FALSE(DuplicatedCombinationsChecker(2)(L"a\\da\\d", locale));
    // With length 1 a single repeated character is enough: the backslash at 0 returns at 2.
    EXPECT_FALSE(DuplicatedCombinationsChecker(1)(L"\\x\\", locale));
}

TEST(TextSearchTest, EscapeRegexPutsABackslashBeforeEverySpecialCharacter)
{
    // Backslashes are doubled once more by the C++ literal, so the expected text holds one
    // backslash before the dot and one before each parenthesis.
    EXPECT_EQ(escapeRegex(L"a.b(c)"), L"a\\.b\\(c\\)");
    EXPECT_EQ(escapeRegex(L"-^$*+?.()|[]{}"), L"\\-\\^\\$\\*\\+\\?\\.\\(\\)\\|\\[\\]\\{\\}");
    EXPECT_EQ(escapeRegex(L"x\\y"), L"x\\\\y");
    // Letters, digits, the space and the slash pass through unchanged.
    EXPECT_EQ(escapeRegex(L"Пароль 1/2"), L"Пароль 1/2");
    EXPECT_EQ(escapeRegex(L""), L"");
}

TEST(TextSearchTest, CountStringOccurencesCountsNonOverlappingHitsOfEither)
{
    // A local type is enough here, as no other test needs two needles and a count.
    struct Case {
        std::wstring text, first, second;
        std::size_t count;
    };
    const std::vector<Case> cases{
        {L"abab", L"ab", L"ba", 2}, // ab at 0, then ab at 2 (the ba at 1 overlaps)
        {L"abba", L"ab", L"ba", 2}, // ab at 0, ba at 2
        {L"aaa", L"aa", L"aa", 1},  // no overlap
        {L"aaaa", L"aa", L"aa", 2},
        {L"xyz", L"ab", L"ba", 0},
        {L"a(b(", L"b(", L"(b", 1}, // (b at 1 comes first and takes the b of b( at 2
        {L"", L"a", L"a", 0},
        {L"ab", L"", L"", 3}, // an empty needle at every position, the end included
    };
    // These rows have no description, so the index identifies a failure.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(countStringOccurences(cases[i].text, cases[i].first, cases[i].second), cases[i].count)
            << "case " << i;
}

} // namespace
