#pragma once

#include "dialogs/policy/AbstractChecker.h"

// Holds when no combination of m or more characters that starts in the first half of the case-folded
// password comes back later in it, as it is or written backwards.
class DuplicatedCombinationsChecker : public UintChecker
{
  public:
    explicit DuplicatedCombinationsChecker(std::uint8_t m);
};
