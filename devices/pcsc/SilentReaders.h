#pragma once

#include <string>

// The readers with a PC/SC call in this process that was given up and has not returned yet. pcscd
// holds every new connection to such a reader as well, so connecting to one is refused at once instead
// of leaving one more call behind. Each given-up call counts once, from the moment it was given up
// until it returns, whichever of the two is seen first.
namespace silent_readers
{

void callGivenUp(const std::string& reader);
void callReturned(const std::string& reader);
bool isSilent(const std::string& reader);

} // namespace silent_readers
