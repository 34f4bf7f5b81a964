#pragma once

#include "dialogs/policy/PasswordPolicy.h"

#include <gtest/gtest.h>

#include <locale>
#include <stdexcept>

// The checks classify characters in the Russian locale; without it they silently fall back to "C",
// where no Cyrillic letter is upper or lower case. The environment below (registered once per test
// program) then fails the program before any test runs.
class RussianLocaleRequired : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        try {
            std::locale probe(RU_LOCALE);
        } catch (const std::runtime_error&) {
            FAIL() << RU_LOCALE << " is not generated on this machine: run scripts/setup-locale.sh as root";
        }
    }
};

inline std::locale russianLocale()
{
    return std::locale(RU_LOCALE);
}
