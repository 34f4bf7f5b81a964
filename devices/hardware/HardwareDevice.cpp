/*
 * Provides the defaults that drivers inherit and the searches over the opened stores. Both
 * searches walk the cache in its order and accept a store only if its crypto type matches and it
 * really is a HardwareDevice.
 */
#include "devices/hardware/HardwareDevice.h"

#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"
#include "provider/registry/CryptoNames.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>

// Fails by default; a driver that supports containers overrides it.
void HardwareDevice::createCryptoProContainer()
{
    throw InvalidTokenCPC();
}

bool HardwareDevice::verifyRsaSign(const ByteVector&, const ByteVector&, const RsaPublicKey&,
                                   const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

std::string HardwareDevice::shortName() const
{
    return crypto::getShortName(deviceInfo_.cryptoType);
}

bool HardwareDevice::cmsDecryptHardwareDevice(std::vector<ByteVector>& out, const std::vector<ByteVector>& envelopes,
                                              std::string_view cryptoType, const KeyStoreCache& stores)
{
    for (const auto& [id, store] : stores) {
        if (!store || store->cryptoType() != cryptoType || !std::dynamic_pointer_cast<HardwareDevice>(store))
            continue;
        // Selecting the id on a fresh provider detects the readers anew: DeviceNotFound once the
        // device is gone.
        getCryptoProvider()->selectKeyStore(0, id, false);
        store->cmsDecrypt(out, envelopes);
        // An empty entry means that envelope is still undecrypted. With three entries and one
        // empty, the next matching device gets the same out and all the envelopes again.
        if (std::all_of(out.begin(), out.end(), [](const ByteVector& plain) { return !plain.empty(); }))
            return true;
    }
    return false;
}

std::shared_ptr<HardwareDevice> findHwDeviceByCryptoType(std::string_view cryptoType,
                                                         const KeyStoreCache& stores)
{
    for (const auto& [id, store] : stores) {
        if (!store || store->cryptoType() != cryptoType)
            continue;
        // A store of the right type that is no HardwareDevice is passed over, so the result is
        // never null.
        if (auto device = std::dynamic_pointer_cast<HardwareDevice>(store))
            return device;
    }
    throw DeviceNotFound();
}

bool isHardwareDevice(std::string_view cryptoType)
{
    // The comparison is exact, including letter case.
    return std::find(HW_CRYPTO.begin(), HW_CRYPTO.end(), cryptoType) != HW_CRYPTO.end();
}
