#include "provider/registry/CryptoPresence.h"

#include "base/text/Convert.h"
#include "devices/hardware/DeviceDetection.h"
#include "devices/hardware/HardwareDevice.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoNames.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/csp/CryptoProContainer.h"
#include "provider/csp/CspFunctions.h"

#include <algorithm>

namespace crypto
{

std::vector<std::string> getAvailable(const std::vector<std::string>& wanted,
                                      const std::vector<std::string>& allowed)
{
    std::vector<std::string> readers;
    try {
        readers = listReaderNames();
    } catch (...) {
        // no PC/SC service or no reader: only the CSP can be present
    }
    std::vector<std::string> present;
    for (const auto& reader : readers) {
        try {
            present.push_back(getHardwareDevice(reader, allowed)->cryptoType());
        } catch (...) {
            // an empty reader, an unknown or forbidden device: that reader adds nothing
        }
    }
    try {
        checkAllowed(crypto_types::CRYPTO_PRO_CSP, allowed);
        CryptoProContainer probe;
        present.push_back(crypto_types::CRYPTO_PRO_CSP);
    } catch (...) {
    }
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    if (!wanted.empty())
        present.erase(std::remove_if(present.begin(), present.end(),
                                     [&wanted](const std::string& type) {
                                         return std::find(wanted.begin(), wanted.end(), type) == wanted.end();
                                     }),
                      present.end());
    return present;
}

std::string getVersion(std::string_view cryptoType, const KeyStoreCache& stores)
{
    if (isHardwareDevice(cryptoType) || cryptoType == crypto_types::ORVEX_MAC_TOKEN)
        return conv::int_to_str(findHwDeviceByCryptoType(cryptoType, stores)->package());
    if (cryptoType == crypto_types::CRYPTO_PRO_CSP) {
        CryptoProContainer::checkInstalled();
        return capi::version(75);
    }
    return {};
}

std::vector<std::string> getContainers(KeyStoreType type)
{
    if (type != 2)
        throw FunctionNotImplemented();
    CryptoProContainer::checkInstalled();
    return capi::availableContainers({75}, 16);
}

} // namespace crypto
