#pragma once

#include <chrono>
#include <cstdlib>

// How long a vendor library's stand-in waits for the card in one call: 60 s, as the vendors' libraries
// do, or the milliseconds in the named environment variable, the tests' way to meet a silent card
// without waiting a minute.
inline std::chrono::milliseconds standInCardTimeLimit(const char* variable)
{
    const char* given = std::getenv(variable);
    const long milliseconds = given != nullptr ? std::atol(given) : 0;
    return milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : std::chrono::seconds(60);
}
