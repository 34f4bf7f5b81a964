#include "provider/facade/CryptoProviderRU.h"

#include "base/system/BetweenItems.h"
#include "devices/hardware/HardwareDevice.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/csp/CspFunctions.h"
#include "provider/csp/MessageOperations.h"
#include "provider/csp/Wrapper.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoNames.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/registry/CspPresence.h"

namespace
{

// The devices whose PKCS#11 tokens encrypt and decrypt CMS messages.
bool isEncryptingDevice(std::string_view cryptoType)
{
    return cryptoType == crypto_types::VUDER_ZUVOVI || cryptoType == crypto_types::RUTOKEN_2 ||
           cryptoType == crypto_types::RUTOKEN_2100;
}

} // namespace

std::vector<ByteVector> CryptoProviderRU::cmsEncrypt(const std::vector<ByteVector>& certificates,
                                                     const std::vector<ByteVector>& data,
                                                     std::string_view algorithmOid,
                                                     std::string_view cryptoType)
{
    crypto::checkAllowed(cryptoType, allowed_);
    if (capi::isCspCryptoType(cryptoType)) {
        capi::checkCspInstalled(cryptoType);
        // A message for many recipients is one call of the CSP with a key agreement for each of them: it
        // runs aside while the request process serves other sites. Enveloping uses no key of the user's
        // and asks nothing.
        // the CSP's libraries loaded here, so that the other thread only reads what they are
        const auto libraries = capi::Wrapper::instance();
        std::vector<ByteVector> messages;
        between_items::aside([&] { messages = crypto_api::encrypt(certificates, data, std::string(algorithmOid)); });
        return messages;
    }
    if (!isEncryptingDevice(cryptoType))
        throw FunctionNotImplemented();
    const auto device = getAnyHardwareDevice(cryptoType);
    selectKeyStore(0, device->id(), false);
    return device->cmsEncrypt(certificates, data, findEncryptAlgorithmId(ObjectIdentifier(algorithmOid)));
}

std::vector<ByteVector> CryptoProviderRU::cmsDecrypt(const std::vector<ByteVector>& messages,
                                                     std::string_view cryptoType)
{
    crypto::checkAllowed(cryptoType, allowed_);
    if (capi::isCspCryptoType(cryptoType)) {
        capi::checkCspInstalled(cryptoType);
        return crypto_api::decrypt(messages);
    }
    if (!isEncryptingDevice(cryptoType))
        throw FunctionNotImplemented();
    std::vector<ByteVector> contents(messages.size());
    getAnyHardwareDevice(cryptoType); // DeviceNotFound when none is attached
    if (HardwareDevice::cmsDecryptHardwareDevice(contents, messages, cryptoType, cache_))
        return contents;
    keyStoreList(0);
    if (HardwareDevice::cmsDecryptHardwareDevice(contents, messages, cryptoType, cache_))
        return contents;
    throw DeviceNotFound("");
}
