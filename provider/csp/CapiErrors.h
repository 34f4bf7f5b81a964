#pragma once

#include "provider/errors/ProviderErrors.h"

namespace capi
{

// CSP failures with a class of their own; each carries its CSP code and the catalogue text of the
// moment it was raised.
#define ORVEX_CAPI_ERROR(Name)                                                                               \
    class Name : public CryptoApiError                                                                       \
    {                                                                                                        \
      public:                                                                                                \
        Name();                                                                                              \
    };

ORVEX_CAPI_ERROR(ProvTypeNotDef)
ORVEX_CAPI_ERROR(WrongSign)
ORVEX_CAPI_ERROR(NoKey)
ORVEX_CAPI_ERROR(NoContainer)
ORVEX_CAPI_ERROR(SilentContext)
ORVEX_CAPI_ERROR(NoCertificate)
ORVEX_CAPI_ERROR(NoObject)

#undef ORVEX_CAPI_ERROR

// The CSP error code a CryptoAPI failure carries, with the catalogue text of the key.
CryptoApiError plainError(std::uint32_t code, const char* key);

// The exception the last error code of a failed CSP call stands for (thrown, never returned).
[[noreturn]] void throwForCode(std::uint32_t code);

} // namespace capi
