#pragma once

// What a password policy can require of a password. The numbers order the checks and the messages
// that report them.
enum class PasswordRequirement : int {
    regex = 1,
    upperCase = 2,
    lowerCase = 3,
    digit = 4,
    special = 5,
    duplicatedSymbols = 6,
    predefinedSequences = 7,
    duplicatedCombinations = 8,
};
