#pragma once

#include "dialogs/policy/AbstractChecker.h"

// Each holds as soon as one character of the password belongs to its class in the given locale; an
// empty password fails all four.

class UpperCaseChecker : public SimpleChecker
{
  public:
    UpperCaseChecker();
};

class LowerCaseChecker : public SimpleChecker
{
  public:
    LowerCaseChecker();
};

class DigitChecker : public SimpleChecker
{
  public:
    DigitChecker();
};

// Punctuation in the locale's sense: every printable character that is neither a letter, a digit nor
// a space.
class SpecialChecker : public SimpleChecker
{
  public:
    SpecialChecker();
};
