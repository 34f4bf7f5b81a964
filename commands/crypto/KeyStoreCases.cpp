/*
 * Lists, selects, describes and logs in to key stores and changes their PIN. The describing cases
 * report the store that the provider has as current, so they depend on an earlier selection.
 * Selecting on a page's request goes through selectKeystore, which may record an error instead of
 * throwing, and its callers look at error() before they go on. PINs come from the request in
 * legacy mode and from dialogs otherwise.
 */
#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/PasswordPolicyParsing.h"
#include "api/json/ResultEncoding.h"
#include "commands/crypto/AuthenticationSubject.h"
#include "commands/crypto/CaseDialog.h"
#include "commands/crypto/CommandParams.h"
#include "provider/csp/ReaderList.h"
#include "dialogs/auth/AuthenticationDialogs.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

namespace
{

// A request without "type" means kind 0.
KeyStoreType requestedType(const nlohmann::json& params)
{
    return params.value("type", KeyStoreType{0});
}

// Only these kinds of store let the user change their PIN here.
bool hasChangeablePin(KeyStoreType type)
{
    return type == 0 || type == 3 || type == 6;
}

} // namespace

// Gives the bare ids and leaves the current selection alone, unlike keyStoresList, which has to
// select stores to describe them.
void CryptoProviderCommand::keyStoreIds()
{
    setResult(nlohmann::json(provider_->keyStoreList(requestedType(params()))));
}

void CryptoProviderCommand::keyStoreSelect()
{
    selectKeystore();
    // selectKeystore turns a missing device into a recorded error and returns normally. Without
    // this test the case would go on to describe a store that was not selected.
    if (error().code() != 0)
        return;
    // Taken from the provider because the request may hold an enciphered path or a property name
    // instead of the id.
    setResult(provider_->getKeyStoreInfo().id);
}

void CryptoProviderCommand::keyStoreChipType()
{
    setResult(provider_->getKeyStoreInfo().chipType);
}

void CryptoProviderCommand::keyStoreNoLogin()
{
    if (!isLegacyMode()) {
        setResult(true);
        return;
    }
    setResult(!provider_->getKeyStoreInfo().loginRequired);
}

// "/keystore/login".
void CryptoProviderCommand::keyStoreLogin()
{
    if (isLegacyMode()) {
        provider_->setPin(crypto_command::secretParam(params(), "pinCode").view());
    } else {
        const AuthenticationInfo subject = getPinAuthenticationInfo(provider_->getKeyStoreInfo(), properties_.host());
        crypto_command::caseDialog([&] { pinDialog(subject, checkLoginPinCallback()); });
    }
    setResult(nlohmann::json::object());
}

// "/keystore/pin/change": a PIN that is still the default is asked for before the new one.
void CryptoProviderCommand::keyStoreChangePin()
{
    // Legacy requests change the PIN at once, without the store kind test or the password policy
    // below.
    if (isLegacyMode()) {
        provider_->changePin(crypto_command::secretParam(params(), "newPin").view());
        setResult(nlohmann::json::object());
        return;
    }
    const KeyStoreInfo store = provider_->getKeyStoreInfo();
    if (!hasChangeablePin(store.type))
        throw FunctionNotImplemented();
    const PasswordPolicy policy = cryptoprovider::parse::passwordPolicy(params());
    const AuthenticationInfo subject = getPinAuthenticationInfo(store, properties_.host());
    const bool pinIsDefault = !store.userPinChanged;
    // The flag picks both the dialog and the callback's check, so the two must stay paired:
    // userPinChanged false means changePinDialog with true, otherwise setPinDialog with false.
    crypto_command::caseDialog([&] {
        if (pinIsDefault)
            changePinDialog(subject, checkChangePinCallback(true), policy);
        else
            setPinDialog(subject, checkChangePinCallback(false), policy);
    });
    setResult(nlohmann::json::object());
}

// "/keystore/forget".
void CryptoProviderCommand::keyStoreForget()
{
    provider_->clearKeyStoreCache();
    provider_->forgetKeyStore();
    setResult(nlohmann::json::object());
}

// "/keystore/info": the description of the current key store.
void CryptoProviderCommand::keyStoreInfo()
{
    setResult(nlohmann::json(provider_->getKeyStoreInfo()));
}

// "/keystores/current/set".
void CryptoProviderCommand::keyStoreSetCurrent()
{
    selectKeystore();
    if (error().code() != 0)
        return;
    setResult(nlohmann::json(provider_->getKeyStoreInfo()));
}

// "/keystores/list": every store of the kind is selected in turn to describe it; the frame puts the
// earlier selection back afterwards.
void CryptoProviderCommand::keyStoresList()
{
    const KeyStoreType type = requestedType(params());
    nlohmann::json stores = nlohmann::json::array();
    for (const std::string& id : provider_->keyStoreList(type)) {
        // The ids come from the provider's own list, so they skip the mapping a page's id needs;
        // false means no store is created. Selecting must come first, as getKeyStoreInfo describes
        // the current store.
        provider_->selectKeyStore(type, id, false);
        stores.push_back(provider_->getKeyStoreInfo());
    }
    setResult(stores);
}

// "/csp/readers/list".
void CryptoProviderCommand::cspReadersList()
{
    // Asks the CSP side directly, without provider_.
    setResult(nlohmann::json(crypto_api::availableReaders()));
}

void CryptoProviderCommand::pcscReadersList()
{
    setResult(nlohmann::json(provider_->listReaders()));
}
