#include "dialogs/policy/RegexChecker.h"

#include "dialogs/policy/BoundedRegexMatch.h"

#include <regex>

namespace
{

bool wholePasswordMatches(std::wstring_view password, const std::locale&, const std::wstring& pattern)
{
    switch (matchInChild(pattern, password, RegexChecker::MATCH_LIMIT)) {
    case BoundedMatch::matched:
        return true;
    case BoundedMatch::invalidPattern: {
        // The child compiled it to its end without trouble, so compiling it here is safe and raises
        // the library's own error with its own text.
        [[maybe_unused]] const std::wregex raisesItsError(pattern, std::regex_constants::ECMAScript);
        return false;
    }
    case BoundedMatch::notMatched:
    case BoundedMatch::abandoned:
        break;
    }
    return false;
}

} // namespace

RegexChecker::RegexChecker(std::wstring_view pattern) : pattern_(pattern), predicate_(wholePasswordMatches) {}

bool RegexChecker::operator()(std::wstring_view password, const std::locale& locale) const
{
    return predicate_(password, locale, pattern_);
}
