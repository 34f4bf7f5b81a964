#include "provider/registry/CspPresence.h"

#include "provider/csp/CryptoProContainer.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

namespace capi
{

void checkCspInstalled(std::string_view cryptoType)
{
    if (cryptoType != crypto_types::CRYPTO_PRO_CSP)
        throw FunctionNotImplemented();
    CryptoProContainer::checkInstalled();
}

} // namespace capi
