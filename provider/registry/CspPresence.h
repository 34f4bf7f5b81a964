#pragma once

#include <string_view>

// Whether the CryptoPro CSP can serve a crypto type on this machine.
namespace capi
{

// CryptoProCSPLoadError for "cryptopro" when the CSP is missing, FunctionNotImplemented for any other type.
void checkCspInstalled(std::string_view cryptoType);

} // namespace capi
