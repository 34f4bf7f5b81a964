// The checkers against a brute-force reading of their definitions, on seeded random passwords. The
// reference builds one regular expression per window or substring, as the definitions put it, with
// every special character escaped (the backslash included) so that the text is matched literally.

#include "dialogs/policy/CharacterClassCheckers.h"
#include "dialogs/policy/DuplicatedCombinationsChecker.h"
#include "dialogs/policy/DuplicatedSymbolsChecker.h"
#include "dialogs/policy/PredefinedSequencesChecker.h"
#include "dialogs/policy/tests/RussianLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <locale.h>
#include <wctype.h>

namespace
{

// Runs before the tests do; without the locale the comparisons below would have nothing valid to
// compare in.
const auto* const localeCheck = ::testing::AddGlobalTestEnvironment(new RussianLocaleRequired);

// Folds one character at a time with the process's locale. In the "C" locale Q becomes q but Я
// stays Я, which the expected results rely on.
std::wstring fold(const std::wstring& password)
{
    std::wstring folded;
    for (wchar_t c : password)
        folded += static_cast<wchar_t>(std::towlower(c));
    return folded;
}

// Turns a text into an expression for exactly that text.
std::wstring literal(const std::wstring& text)
{
    // Compiled once, on the first call. The hyphen comes first in the class so that it stands for
    // itself and forms no range.
    static const std::wregex special(L"[-\\^$*+?.()|[\\]{}\\\\]");
    // In the replacement, $& is the character just matched, so a.b becomes a\.b.
    return std::regex_replace(text, special, L"\\$&");
}

// Matches the text or its mirror: ab gives (ab)|(ba). At one position the left branch is tried
// first, and a palindrome simply has two equal branches.
std::wregex eitherWay(const std::wstring& text)
{
    std::wstring mirror(text.rbegin(), text.rend());
    return std::wregex(L"(" + literal(text) + L")|(" + literal(mirror) + L")",
                       std::regex_constants::ECMAScript);
}

// Counts every folded character and holds when none occurs more than n times. An empty password
// has no counts, and all_of over nothing is true.
bool referenceSymbols(const std::wstring& password, unsigned n)
{
    std::map<wchar_t, unsigned> counts;
    for (wchar_t c : fold(password))
        ++counts[c];
    return std::all_of(counts.begin(), counts.end(), [n](const auto& entry) { return entry.second <= n; });
}

// The password is folded but the sequences are not, so a window with a Latin capital can never be
// found.
bool referenceSequences(const std::wstring& password, const std::vector<std::wstring>& sequences,
                        unsigned length)
{
    const std::wstring folded = fold(password);
    for (const std::wstring& sequence : sequences)
        for (std::size_t i = 0; i + length <= sequence.size(); ++i)
            if (std::regex_search(folded, eitherWay(sequence.substr(i, length))))
                return false;
    return true;
}

// Looks for a piece of at least m characters, starting in the first half, that occurs again or
// mirrored. For n = 6 and m = 2, h is 3: pieces start at 0, 1 or 2 and end no later than 4.
bool referenceCombinations(const std::wstring& password, unsigned m)
{
    const std::size_t n = password.size();
    const std::size_t h = n / 2;
    // This also keeps the pieces in range, since their end is at most h + m - 1, which is then
    // below n.
    if (n < h + m)
        return true;
    const std::wstring folded = fold(password);
    for (std::size_t i = 0; i < h; ++i)
        for (std::size_t e = i + m; e <= h + m - 1; ++e) {
            const std::wregex expression = eitherWay(folded.substr(i, e - i));
            // The iterator continues after each match, so matches do not overlap. The piece itself
            // guarantees at least one, hence a second means a repeat or a mirror.
            const auto matches = std::distance(
                std::wsregex_iterator(folded.begin(), folded.end(), expression), std::wsregex_iterator());
            if (matches > 1)
                return false;
        }
    return true;
}

// The C library's own classification in the Russian locale, beside the C++ facet the checkers use.
class CClassification
{
  public:
    // A null base asks for a new locale object, which this instance owns until its destructor
    // frees it. The process's own locale is not touched.
    CClassification() : locale_(::newlocale(LC_ALL_MASK, RU_LOCALE, nullptr)) {}
    ~CClassification() { ::freelocale(locale_); }
    // Takes one of the C library's classification functions. An empty password gives false, as the
    // class checkers do.
    bool any(const std::wstring& password, int (*is)(wint_t, locale_t)) const
    {
        // These functions return any nonzero value for yes, so the result is compared with 0.
        return std::any_of(password.begin(), password.end(), [&](wchar_t c) { return is(c, locale_) != 0; });
    }

  private:
    locale_t locale_;
};

// Passwords over a few characters of a mixed pool, so that repeats, windows and mirrors occur often.
class PasswordSource
{
  public:
    // A fixed seed makes a run repeatable with the same standard library, so the index in a
    // failure message leads back to the password.
    explicit PasswordSource(unsigned seed) : random_(seed) {}
    std::wstring next()
    {
        // The last piece is three backslashes, which makes a backslash three times as likely to be
        // drawn as any other character.
        static const std::wstring pool = L"abcxyzqweABCXYZQWE"
                                         L"абвгйцуАБВГЙЦУёЁєї"
                                         L"0123456789"
                                         L"-^$*+?.()|[]{}"
                                         L"\\\\\\";
        // First draws a small alphabet of 2 to 8 characters, possibly with duplicates, then builds
        // the password from it alone. Up to 18 characters from so few choices repeat often.
        std::wstring alphabet;
        const std::size_t letters = std::uniform_int_distribution<std::size_t>(2, 8)(random_);
        for (std::size_t i = 0; i < letters; ++i)
            alphabet += pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random_)];
        std::wstring password;
        // Zero is included, so empty passwords are compared too.
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 18)(random_);
        for (std::size_t i = 0; i < length; ++i)
            password += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random_)];
        return password;
    }

  private:
    std::mt19937 random_;
};

// Passwords drawn by each test.
constexpr int PASSWORDS = 1500;

TEST(ReferenceTest, ClassCheckersAgreeWithTheCLibrary)
{
    const std::locale locale = russianLocale();
    const CClassification c;
    PasswordSource source(101);
    for (int i = 0; i < PASSWORDS; ++i) {
        const std::wstring password = source.next();
        // ASSERT stops at the first disagreement, as later ones would most likely have the same
        // cause.
        ASSERT_EQ(UpperCaseChecker()(password, locale), c.any(password, ::iswupper_l)) << i;
        ASSERT_EQ(LowerCaseChecker()(password, locale), c.any(password, ::iswlower_l)) << i;
        ASSERT_EQ(DigitChecker()(password, locale), c.any(password, ::iswdigit_l)) << i;
        ASSERT_EQ(SpecialChecker()(password, locale), c.any(password, ::iswpunct_l)) << i;
    }
}

TEST(ReferenceTest, DuplicatedSymbolsAgree)
{
    const std::locale locale = russianLocale();
    PasswordSource source(202);
    for (int i = 0; i < PASSWORDS; ++i) {
        const std::wstring password = source.next();
        // The limits are tried on the same password, so a wrong comparison at the boundary shows
        // up beside its neighbours.
        for (unsigned n : {1u, 2u, 3u, 5u})
            ASSERT_EQ(DuplicatedSymbolsChecker(n)(password, locale), referenceSymbols(password, n))
                << i << " n=" << n;
    }
}

TEST(ReferenceTest, PredefinedSequencesAgree)
{
    const std::locale locale = russianLocale();
    std::vector<std::wstring> sequences = defaultPredefinedSequences();
    // Adds sequences full of special characters, to put the escaping to the test, and ABC, which a
    // folded password cannot contain.
    sequences.insert(sequences.end(), {L"!@#$%^&*()_+", L"[]{}\\|", L"a.b?c", L"ABC"});
    PasswordSource source(303);
    for (int i = 0; i < PASSWORDS; ++i) {
        const std::wstring password = source.next();
        for (unsigned length : {2u, 3u, 4u})
            ASSERT_EQ(PredefinedSequencesChecker(sequences, length)(password, locale),
                      referenceSequences(password, sequences, length))
                << i << " L=" << length;
    }
}

TEST(ReferenceTest, DuplicatedCombinationsAgree)
{
    const std::locale locale = russianLocale();
    PasswordSource source(404);
    int failures = 0;
    for (int i = 0; i < PASSWORDS; ++i) {
        const std::wstring password = source.next();
        for (unsigned m : {1u, 2u, 3u, 4u}) {
            // Kept in a variable because the verdict is both compared and counted.
            const bool holds = DuplicatedCombinationsChecker(m)(password, locale);
            ASSERT_EQ(holds, referenceCombinations(password, m)) << i << " m=" << m;
            failures += holds ? 0 : 1;
        }
    }
    // If nearly every password held, agreement would prove little. Out of 1500 * 4 = 6000
    // verdicts, more than 375 must be failures.
    EXPECT_GT(failures, PASSWORDS / 4); // the source does produce repeats
}

} // namespace
