#pragma once

#include <string>

// Tokens whose factory PIN is known not to be in force in this process: the token refused it once, or
// the SO set the user PIN through this process. A token that reports its user PIN "to be changed" can be
// in either state, and every login with the factory PIN on a token that no longer has it costs one of
// the user's PIN tries; once known, the user is asked instead. Kept by module path and token serial.
namespace factory_pin
{

bool knownGone(const std::string& modulePath, const std::string& serial);
void markGone(const std::string& modulePath, const std::string& serial);

} // namespace factory_pin
