/*
 * Builds four checkers from one predicate factory; they differ only in the character class they
 * pass to it.
 */
#include "dialogs/policy/CharacterClassCheckers.h"

#include <algorithm>

namespace
{

SimpleChecker::Predicate hasCharacterOf(std::ctype_base::mask characterClass)
{
    // The mask is captured by value because the predicate outlives this call. The locale arrives
    // with each check, so one checker can serve several locales.
    return [characterClass](std::wstring_view password, const std::locale& locale) {
        const auto& facet = std::use_facet<std::ctype<wchar_t>>(locale);
        return std::any_of(password.begin(), password.end(),
                           [&](wchar_t c) { return facet.is(characterClass, c); });
    };
}

} // namespace

UpperCaseChecker::UpperCaseChecker() : SimpleChecker(hasCharacterOf(std::ctype_base::upper)) {}
LowerCaseChecker::LowerCaseChecker() : SimpleChecker(hasCharacterOf(std::ctype_base::lower)) {}
DigitChecker::DigitChecker() : SimpleChecker(hasCharacterOf(std::ctype_base::digit)) {}
SpecialChecker::SpecialChecker() : SimpleChecker(hasCharacterOf(std::ctype_base::punct)) {}
