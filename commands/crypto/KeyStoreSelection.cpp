#include "commands/crypto/CryptoProviderCommand.h"

#include "api/security/Security.h"
#include "base/errors/CommandErrors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

#include <string>

// A file key store comes as its enciphered path, so that a page never names a file in the clear; kinds 5
// and 7 come as the name of a client property that holds the id.
std::string CryptoProviderCommand::providerStoreId(KeyStoreType type, const std::string& id) const
{
    switch (type) {
    case 1:
        return security::decryptPath(id);
    case 5:
    case 7:
        try {
            return properties_.get(id);
        } catch (const ClientPropertyNotSet&) {
            throw KeyStoreNotSelected();
        }
    default:
        return id;
    }
}

void CryptoProviderCommand::selectKeystore()
{
    const nlohmann::json& request = params();
    const bool createNewStore = request.value("createNewStore", false);
    std::string id = request.value("id", std::string());
    if (id.empty())
        id = request.value("deviceId", std::string());
    if (id.empty() && !createNewStore)
        throw InvalidParam();
    const KeyStoreType type = request.value("type", KeyStoreType{0});
    const std::string mapped = providerStoreId(type, id);
    try {
        provider_->selectKeyStore(type, mapped, createNewStore);
    } catch (const DeviceNotFound&) {
        // The page asked for this id; the device's own serial may differ or be empty.
        setDeviceNotFoundError(mapped);
    }
}
