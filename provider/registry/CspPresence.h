#pragma once

#include <string_view>

// Whether the CryptoPro CSP can serve a crypto type on this machine. This build carries no CSP binding,
// so the machine is one without the CSP.
namespace capi
{

// CryptoProCSPLoadError for "cryptopro" (the CSP is missing), FunctionNotImplemented for any other type.
void checkCspInstalled(std::string_view cryptoType);

} // namespace capi
