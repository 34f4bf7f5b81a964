/*
 * Runs a page's key commands against provider_: a case reads params(), calls the provider and
 * hands a JSON value to setResult, an empty object where there is nothing to report. Where a
 * password is needed, legacy mode takes it from the request, while otherwise a dialog run through
 * caseDialog asks the user for it. Failures leave as exceptions, so setResult comes after the
 * provider calls and a case that throws sets no result.
 */
#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/PasswordPolicyParsing.h"
#include "api/json/ResultEncoding.h"
#include "api/state/CommandSets.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "commands/crypto/CaseDialog.h"
#include "commands/crypto/CommandParams.h"
#include "dialogs/auth/AuthenticationDialogs.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

#include <algorithm>
#include <string>

namespace
{

// Decimal text as the standard conversion reads it: leading blanks and a sign allowed, reading stops at
// the first non-digit; no digits raise invalid_argument, too many digits out_of_range.
std::uint64_t externalKeyId(const nlohmann::json& params)
{
    // An absent member reads as empty text and so raises invalid_argument. "42abc" gives 42, and
    // "-1" wraps to 2^64-1.
    return std::stoull(params.value("externalKeyId", std::string()), nullptr, 10);
}

nlohmann::json keyList(const std::vector<KeyInfo>& keys)
{
    // Starts as an explicit array because a default JSON value is null: without keys the page gets
    // [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const KeyInfo& key : keys)
        list.push_back(key);
    return list;
}

} // namespace

// "/keys/list".
void CryptoProviderCommand::keysList()
{
    setResult(keyList(provider_->getKeys()));
}

// The provider selects by alias, so the number is first looked up in its key list; the first key
// that carries it wins.
void CryptoProviderCommand::keySetCurrentByExternalId()
{
    const std::uint64_t wanted = externalKeyId(params());
    const std::vector<KeyInfo> keys = provider_->getKeys();
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [wanted](const KeyInfo& candidate) { return candidate.externalKeyId == wanted; });
    // Has to come before key is dereferenced, and leaves the current key as it was.
    if (key == keys.end())
        throw BasicException(1000, encoding::utf8_to_cp1251("Ключ ЭП не найден на устройстве"), "");
    provider_->setKey(key->keyAlias);
    setResult(nlohmann::json::object());
}

// "/keys/current/set".
void CryptoProviderCommand::keySetCurrent()
{
    setResult(nlohmann::json(provider_->setKey(params().value("keyAlias", std::string()))));
}

// Whether the store already holds the current key's password; only legacy pages need to ask.
void CryptoProviderCommand::keyPasswordKnown()
{
    // Outside legacy mode the answer is a plain true and the provider is not asked, so no key need
    // be selected.
    if (!isLegacyMode()) {
        setResult(true);
        return;
    }
    setResult(!provider_->getKeyInfo().passwordNotCached);
}

// "/key/login".
void CryptoProviderCommand::keyLogin()
{
    if (isLegacyMode()) {
        provider_->setKeyPassword(crypto_command::secretParam(params(), "password").view());
    } else {
        // The dialog gets the store's name, the key's alias and the host to show whose password is
        // wanted. It returns nothing here: the typed password goes to the callback.
        const KeyStoreInfo store = provider_->getKeyStoreInfo();
        const AuthenticationInfo subject{store.shortName, provider_->getKeyInfo().keyAlias, properties_.host()};
        crypto_command::caseDialog([&] { passwordDialog(subject, checkLoginPasswordCallback()); });
    }
    setResult(nlohmann::json::object());
}

// "/key/public/get".
void CryptoProviderCommand::keyPublic()
{
    const std::string format = crypto_command::binaryFormat(id(), params());
    setResult(conv::publicKeyToJson(provider_->getPublicKey(endian_), format));
}

// "/key/forget".
void CryptoProviderCommand::keyForget()
{
    provider_->clearKeyCache();
    provider_->forgetKey();
    setResult(nlohmann::json::object());
}

// "/key/info".
void CryptoProviderCommand::keyInfo()
{
    setResult(nlohmann::json(provider_->getKeyInfo()));
}

// "/key/externalid/set".
void CryptoProviderCommand::keySetExternalId()
{
    const nlohmann::json& request = params();
    // Tested apart from the conversion so that a missing or empty id gets its own error; text such
    // as "abc" still fails as invalid_argument.
    if (request.value("externalKeyId", std::string()).empty())
        throw EmptyExtKeyId();
    provider_->setKeyExternalId(externalKeyId(request));
    setResult(nlohmann::json::object());
}

// "/key/password/change": a CSP keeps its containers' passwords to itself.
void CryptoProviderCommand::keyChangePassword()
{
    if (isLegacyMode()) {
        provider_->changeKeyPassword(crypto_command::secretParam(params(), "newKeyPassword").view());
        setResult(nlohmann::json::object());
        return;
    }
    const KeyStoreInfo store = provider_->getKeyStoreInfo();
    // Refused before a dialog opens, so the user is not asked for a password that cannot be set.
    // Legacy requests have returned above and do not reach this test.
    if (cryptoprovider::isCryptoApiStore(store.type)) {
        const std::string product = encoding::utf8_to_cp1251(store.cryptoName);
        throw BasicException(383, orvex_signer::localization().message("QS-007004", product.c_str()), "");
    }
    const AuthenticationInfo subject{store.shortName, provider_->getKeyInfo().keyAlias, properties_.host()};
    const PasswordPolicy policy = cryptoprovider::parse::passwordPolicy(params());
    // Unlike at login, the dialog hands the new password back, and the change itself happens only
    // after it has closed.
    const SecretWString newPassword = crypto_command::caseDialog(
        [&] { return changePasswordDialog(subject, checkChangePasswordCallback(), policy); });
    provider_->changeKeyPassword(newPassword.view());
    setResult(nlohmann::json::object());
}

// "/key/alias/set".
void CryptoProviderCommand::keySetAlias()
{
    provider_->changeKeyAlias(params().value("newKeyAlias", std::string()));
    setResult(nlohmann::json::object());
}

// "/key/delete".
void CryptoProviderCommand::keyDelete()
{
    // An exception from this call ends the case before deleteKey; the description itself is not
    // used.
    if (!isLegacyMode())
        provider_->getKeyStoreInfo();
    provider_->deleteKey();
    setResult(nlohmann::json::object());
}
