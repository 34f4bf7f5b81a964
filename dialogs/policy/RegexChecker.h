#pragma once

#include "dialogs/policy/AbstractChecker.h"

#include <chrono>
#include <string>

// Holds when the whole password (not folded) matches the bank's ECMAScript pattern. The pattern is
// compiled and matched in a child process with a time limit (see BoundedRegexMatch.h); a match that
// overruns it or crashes counts as the requirement not met. A pattern that is not a valid expression
// raises std::regex_error from the check.
class RegexChecker : public AbstractChecker
{
  public:
    using Predicate = std::function<bool(std::wstring_view, const std::locale&, const std::wstring&)>;

    static constexpr std::chrono::milliseconds MATCH_LIMIT{2000};

    explicit RegexChecker(std::wstring_view pattern);

    bool operator()(std::wstring_view password, const std::locale& locale) const override;

    const std::wstring& pattern() const { return pattern_; }

  private:
    std::wstring pattern_;
    Predicate predicate_;
};
