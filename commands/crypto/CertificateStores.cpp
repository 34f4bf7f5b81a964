#include "commands/crypto/AuthenticationSubject.h"
#include "commands/crypto/CryptoProviderCommand.h"

#include "base/errors/CommandErrors.h"
#include "dialogs/auth/AuthenticationDialogs.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// The kinds of store that hold keys with certificates, in the order they are walked, each with the crypto
// types it serves. File key stores are not walked.
struct StoreKind {
    KeyStoreType type;
    std::vector<std::string> cryptoTypes;
};

const std::vector<StoreKind>& storeKinds()
{
    static const std::vector<StoreKind> kinds{
        {0, HW_CRYPTO},
        {2, {crypto_types::CRYPTO_PRO_CSP}},
        {3, {crypto_types::ORVEX_MAC_TOKEN}},
        {4, {crypto_types::SIGNAL_COM_CSP}},
        {8, {crypto_types::VIP_NET_CSP}},
        {9, {crypto_types::MICROSOFT_CSP}},
    };
    return kinds;
}

bool serves(const StoreKind& kind, const std::string& cryptoType)
{
    return std::find(kind.cryptoTypes.begin(), kind.cryptoTypes.end(), cryptoType) != kind.cryptoTypes.end();
}

} // namespace

std::vector<CertificatesInfo> CryptoProviderCommand::certificatesInfoList(const std::string& filter)
{
    std::vector<CertificatesInfo> found;
    for (const StoreKind& kind : storeKinds()) {
        if (!filter.empty() && !serves(kind, filter))
            continue;
        std::vector<std::string> ids;
        try {
            ids = provider_->keyStoreList(kind.type);
        } catch (...) {
            continue; // a kind the provider cannot reach is left out
        }
        for (const std::string& storeId : ids) {
            KeyStoreInfo info;
            try {
                provider_->selectKeyStore(kind.type, storeId, false);
                info = provider_->getKeyStoreInfo();
            } catch (...) {
                continue;
            }
            if (!filter.empty() && info.cryptoType != filter)
                continue;
            try {
                // The dialog stays open until the store takes a PIN or the user cancels; a cancelled or
                // unreadable store is left out and the walk goes on.
                if (info.loginRequired)
                    pinDialog(getPinAuthenticationInfo(info, properties_.host()), checkLoginPinCallback());
                found.push_back({info, provider_->certificates(1)});
            } catch (...) {
            }
        }
        if (!filter.empty())
            break; // no later kind serves the same crypto type
    }
    return found;
}

void CryptoProviderCommand::selectCertStore()
{
    const nlohmann::json& params = this->params();
    const nlohmann::json& type = params.at("keyStoreType");
    if (!type.is_number())
        throw InvalidParam();
    const std::string storeId = params.value("keyStoreId", std::string());
    if (storeId.empty() || !params.contains("certId"))
        throw InvalidParam();
    const auto kind = type.get<KeyStoreType>();
    const std::string mapped = providerStoreId(kind, storeId);
    try {
        provider_->selectKeyStore(kind, mapped, false);
    } catch (const DeviceNotFound&) {
        // The page named this store; the device's own serial may differ or be empty.
        setDeviceNotFoundError(storeId);
    }
}
