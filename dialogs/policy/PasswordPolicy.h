#pragma once

#include "dialogs/policy/AbstractChecker.h"
#include "dialogs/policy/PasswordRequirement.h"

#include <cstdint>
#include <map>
#include <memory>

// A length range and the checkers of the requirements a password must meet. Copies share the checkers.
struct PasswordPolicy {
    std::uint8_t minLength = 0;
    std::uint8_t maxLength = 0;
    std::map<PasswordRequirement, std::shared_ptr<AbstractChecker>> requirements;
};

// Any non-empty value of up to 160 characters: what login fields and current-value fields accept.
inline const PasswordPolicy STANDART_PASSWORD_POLICY{1, 160, {}};

// The locale whose classification the requirements are checked in.
inline constexpr char RU_LOCALE[] = "ru_RU.UTF-8";
