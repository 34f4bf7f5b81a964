#pragma once

#include "base/l10n/CatalogueError.h"
#include "base/l10n/Localization.h"

// Failures of the crypto core's classes: one exception class per kind, each owning one "IC-" key
// whose text what() returns in the catalogue's current language at the time of the call.
namespace icrypto {

// The crypto core's catalogue (Russian and English).
const Localization& localization();

#define ICRYPTO_ERROR(Name, Key)                                                                              \
    class Name : public qs::CatalogueError {                                                                  \
    public:                                                                                                   \
        Name() noexcept : CatalogueError(localization(), Key) {}                                              \
        ~Name() override = default;                                                                           \
    }

ICRYPTO_ERROR(Gost3411Error, "IC-001001");
ICRYPTO_ERROR(Gost28147CTRError, "IC-001002");
ICRYPTO_ERROR(Gost28147MACError, "IC-001003");
ICRYPTO_ERROR(PrngError, "IC-001004");
ICRYPTO_ERROR(Gost3410ECParamsUnknown, "IC-001005");
ICRYPTO_ERROR(InvalidPassword, "IC-001006");
ICRYPTO_ERROR(Gost3410Error, "IC-001007");
ICRYPTO_ERROR(Gost3410VerifyError, "IC-001008");

#undef ICRYPTO_ERROR

} // namespace icrypto
