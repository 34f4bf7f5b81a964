#pragma once

#include <string>
#include <vector>

namespace crypto_api
{

// The names of the readers the installed CSP knows, in its order; its failures as the CSP's exceptions.
std::vector<std::string> availableReaders();

} // namespace crypto_api
