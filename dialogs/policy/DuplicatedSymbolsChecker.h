#pragma once

#include "dialogs/policy/AbstractChecker.h"

// Holds when no character of the case-folded password occurs more than n times.
class DuplicatedSymbolsChecker : public UintChecker
{
  public:
    explicit DuplicatedSymbolsChecker(std::uint8_t n);
};
