#pragma once

#include <string>

namespace mactoken
{

// First-use activation of a token fresh from the factory: the activation PIN and 400 random bytes
// in one 00 F0 01 00 command. The token counts as activated from its next power-up.
void activate(const std::string& readerName);

} // namespace mactoken
