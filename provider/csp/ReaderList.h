#pragma once

#include <string>
#include <vector>

namespace crypto_api
{

// The names (UTF-8) of the readers the CSP knows, in the CSP's order; never throws: a missing CSP or
// a failing call ends the list with the names read so far.
std::vector<std::string> availableReaders();

} // namespace crypto_api
