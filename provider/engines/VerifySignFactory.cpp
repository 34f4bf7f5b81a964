/*
 * Picks the verification back-end and the digest engine that goes with it. For a crypto type the
 * back-end itself varies; for a device it is VerifySignHwDevice each time, and only the digest
 * engine changes, by way of hashingCryptoType. An unknown type ends in FunctionNotImplemented on
 * both ways.
 */
#include "provider/engines/VerifySignBackends.h"
#include "provider/engines/VerifySignZuvovi.h"

#include "devices/hardware/HardwareDevice.h"
#include "provider/csp/CspFunctions.h"
#include "provider/engines/DigestEngine.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/registry/CspPresence.h"

#include <algorithm>
#include <array>
#include <stdexcept>

std::shared_ptr<VerifySignEngine> getVerifySignEngineSoftware(std::string_view cryptoType)
{
    if (cryptoType == crypto_types::VUDER_ZUVOVI)
        return std::make_shared<VerifySignZuvovi>();
    if (cryptoType == crypto_types::STANDART)
        return std::make_shared<VerifySignStd>();
    if (capi::isCspCryptoType(cryptoType)) {
        capi::checkCspInstalled(cryptoType);
        return std::make_shared<VerifySignCryptoApi>(getDigestEngine(cryptoType));
    }
    throw FunctionNotImplemented();
}

namespace
{

// The crypto type whose digest engine hashes for a device of the given type.
std::string_view hashingCryptoType(std::string_view deviceType)
{
    // These devices hash on the own module's software slot, although getDigestEngine has a
    // token-based engine under their own type as well.
    if (deviceType == crypto_types::RUTOKEN_2 || deviceType == crypto_types::RUTOKEN_2100)
        return crypto_types::VUDER_ZUVOVI;
    // Here the token itself hashes, so building the digest engine needs a matching token in a slot
    // and throws DeviceNotFound otherwise.
    if (deviceType == crypto_types::JACARTA_2)
        return crypto_types::JACARTA_2;
    const std::array<std::string_view, 6> hostHashed{crypto_types::RUTOKEN,           crypto_types::VUDER,
                                                     crypto_types::JACARTA,           crypto_types::VIZOREL_VERSION_1,
                                                     crypto_types::CRYPTO_TOKEN,      crypto_types::PELMO2KEY};
    if (std::find(hostHashed.begin(), hostHashed.end(), deviceType) != hostHashed.end())
        return crypto_types::STANDART;
    throw FunctionNotImplemented();
}

} // namespace

std::shared_ptr<VerifySignEngine> getVerifySignEngineHardware(const std::shared_ptr<HardwareDevice>& device)
{
    if (!device)
        throw std::invalid_argument(cp::localization().message("CP-008060"));
    // The mapping runs first, so an unsupported device type throws before an engine is built.
    return std::make_shared<VerifySignHwDevice>(getDigestEngine(hashingCryptoType(device->cryptoType())), device);
}
