#pragma once

#include "dialogs/policy/AbstractChecker.h"

// Holds when min <= the password's length in code points <= max.
class LengthChecker : public AbstractChecker
{
  public:
    using Predicate = std::function<bool(std::wstring_view, const std::locale&, std::uint8_t, std::uint8_t)>;

    LengthChecker(std::uint8_t min, std::uint8_t max);

    bool operator()(std::wstring_view password, const std::locale& locale) const override;

  private:
    std::uint8_t min_;
    std::uint8_t max_;
    Predicate predicate_;
};
