// The keys of the current store: listing, selecting, creating, renaming and deleting them, and passing
// PINs and key passwords to the store that caches them.
#include "provider/facade/CryptoProviderRU.h"

#include "base/text/Strings.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/AliasRules.h"
#include "provider/registry/CryptoNames.h"

// Resolves the selected key by its alias in the current store whenever an operation needs it,
// instead of holding a pointer, so a key or store that has gone shows up as an exception.
// Operations that alter an existing key first pass this check, and names for new or renamed keys
// first pass checkNewAlias, so the store is not asked to write until both are settled.
// createNewKey, setKey and changeKeyAlias keep currentAlias_ in step with the store.
void CryptoProviderRU::requireChangeable(const KeyRecord& key)
{
    if (!key.isChangeable())
        throw AccessDenied();
}

std::shared_ptr<KeyRecord> CryptoProviderRU::currentKey() const
{
    if (currentAlias_.empty())
        throw KeyNotSelected();
    return currentKeyStore()->findKeyByAlias(currentAlias_, true);
}

KeyInfo CryptoProviderRU::getKeyInfo(const std::shared_ptr<KeyStore>& store,
                                     const std::shared_ptr<KeyRecord>& key) const
{
    if (!store || !key)
        throw KeyNotFound();
    const AlgorithmId sign = key->signAlgorithm();
    const AlgorithmId digest = key->digestAlgorithm();
    KeyInfo info;
    info.keyAlias = key->alias();
    info.systemId = key->systemId();
    info.externalKeyId = key->externalId();
    info.signAlgorithmOid = sign.oid().toString();
    info.digestAlgorithmOid = digest.oid().toString();
    info.oid = key->algParamsOid();
    // A key with an unknown or absent parameter set is still described; its oidName just keeps the
    // default value.
    try {
        info.oidName = gost3410ParamName(sign, info.oid);
    } catch (const Gost3410ECParamsUnsupported&) {
    } catch (const Gost3410ECParamsEmpty&) {
    }
    info.algName = sign.name();
    info.digestAlgorithmName = digest.name();
    info.cryptoType = key->cryptoType();
    info.cryptoName = crypto::getName(info.cryptoType);
    info.id = key->id();
    info.passwordNotCached = !store->isKeyPasswordSet(*key);
    info.hasPassword = key->hasPassword();
    // The size matters only as input, when createNewKey makes an RSA key; it is not reported for
    // existing keys.
    info.size = 0;
    return info;
}

void CryptoProviderRU::checkNewAlias(std::string_view alias) const
{
    checkAliasBytes(alias);
    // The lookup is used the other way round: KeyNotFound means the name is free and is the good
    // outcome. Other exceptions, such as KeyStoreNotSelected, pass through to the caller.
    try {
        currentKeyStore()->findKeyByAlias(alias, true);
    } catch (const KeyNotFound&) {
        return;
    }
    throw KeyAliasAlreadyExist(alias);
}

void CryptoProviderRU::initPin(std::wstring_view adminPin, std::wstring_view userPin)
{
    currentKeyStore()->initPin(adminPin, userPin);
}

void CryptoProviderRU::setPin(std::wstring_view pin)
{
    // An empty PIN is refused before the current store is looked up, so this error comes first
    // even when no store is selected.
    if (pin.empty())
        throw PinLengthRange();
    currentKeyStore()->setPin(pin);
}

void CryptoProviderRU::changePin(std::wstring_view pin)
{
    if (pin.empty())
        throw PinLengthRange();
    currentKeyStore()->changePin(pin);
}

bool CryptoProviderRU::needInitRND()
{
    return currentKeyStore()->needInitRND();
}

void CryptoProviderRU::initRND(int (*callback)(int, int, int, void*))
{
    currentKeyStore()->initRND(callback);
}

void CryptoProviderRU::createNewKey(const KeyInfo& key, std::wstring_view password)
{
    // Algorithm, parameter set and name are all checked before the store is asked to create
    // anything.
    const AlgorithmId algorithm = findSignAlgorithmId(ObjectIdentifier(key.signAlgorithmOid));
    checkGost3410Params(algorithm, key.oid);
    // Trimmed before the check, so the name checked is the name stored: " key " becomes "key".
    // setKey trims too and could not find a name stored with outer spaces.
    const std::string alias = qs::trim(key.keyAlias);
    checkNewAlias(alias);
    const auto store = currentKeyStore();
    if (algorithm.isRsa())
        store->createNewRsaKey(alias, key.systemId, password, key.size);
    else
        store->createNewKey(alias, key.systemId, algorithm, key.oid, key.cryptoType, password);
    // setKey is virtual: in a multiclient session this selection also passes the remembered
    // password to the store. An exception other than KeyNotFound reaches the caller although the
    // key already exists by then.
    try {
        setKey(alias);
    } catch (const KeyNotFound&) {
        // The store may know the new key under a new id (a new container): with exactly one key, that
        // key and the store under its new id become current.
        const KeyList keys = store->getKeysList();
        // With no key or several, the new one cannot be told apart, so nothing is selected; the
        // call still ends normally because the key was created.
        if (keys.size() != 1) {
            currentAlias_.clear();
            return;
        }
        // The old entry must go while currentId_ still holds its id. The local pointer keeps the
        // store alive in between, and an entry already under the new id is replaced.
        cache_.erase(currentId_);
        currentId_ = store->id();
        cache_.insert_or_assign(currentId_, store);
        currentAlias_ = keys.begin()->second->alias();
    }
}

std::vector<KeyInfo> CryptoProviderRU::getKeys()
{
    const auto store = currentKeyStore();
    std::vector<KeyInfo> infos;
    for (const auto& [alias, key] : store->getKeysList()) {
        // One key of a forbidden crypto type is left out without failing the whole listing.
        try {
            crypto::checkAllowed(key->cryptoType(), allowed_);
        } catch (const CryptoTypeNotAllowed&) {
            continue;
        }
        infos.push_back(getKeyInfo(store, key));
    }
    return infos;
}

KeyInfo CryptoProviderRU::setKey(std::string_view alias)
{
    if (alias.empty())
        throw EmptyKeyAlias();
    const std::string trimmed = qs::trim(alias);
    const auto store = currentKeyStore();
    const auto key = store->findKeyByAlias(trimmed, true);
    // Assigned only once the key is found, so a wrong name leaves the earlier selection in place.
    currentAlias_ = trimmed;
    return getKeyInfo(store, key);
}

void CryptoProviderRU::clearKeyCache()
{
    // clearCache calls this outside any try block, so an exception escaping here would stop it
    // before it reached the stores.
    try {
        currentKeyStore()->forgetKey(*currentKey());
    } catch (...) {
        // nothing selected, or the key is gone: there is no password to drop
    }
}

// Only the selection is dropped; a password the store has cached for the key stays there, unlike
// with clearKeyCache.
void CryptoProviderRU::forgetKey()
{
    currentAlias_.clear();
}

KeyInfo CryptoProviderRU::getKeyInfo()
{
    const auto store = currentKeyStore();
    return getKeyInfo(store, currentKey());
}

void CryptoProviderRU::setKeyPassword(std::wstring_view password)
{
    const auto store = currentKeyStore();
    store->setKeyPassword(*currentKey(), password);
}

std::wstring CryptoProviderRU::getKeyPassword()
{
    const auto store = currentKeyStore();
    const SecretWString password = store->getCachedPassword(currentKey()->alias());
    return std::wstring(password.view());
}

void CryptoProviderRU::setKeyExternalId(std::uint64_t externalId)
{
    // Zero stands for "no external id", as the check on the key below shows, so it cannot be
    // assigned. An id that has been set is not replaced.
    if (externalId == 0)
        throw EmptyExtKeyId();
    const auto store = currentKeyStore();
    const auto key = currentKey();
    requireChangeable(*key);
    if (key->externalId() != 0)
        throw KeyIdAlreadySet();
    // Finding a key is the failure here, and KeyNotFound lets the method go on.
    try {
        store->findKeyById(externalId, true);
        throw KeyIdAlreadyExist(externalId);
    } catch (const KeyNotFound&) {
        // the id is free
    }
    store->setKeyExternalId(*key, externalId);
}

void CryptoProviderRU::changeKeyAlias(std::string_view alias)
{
    const auto store = currentKeyStore();
    const auto key = currentKey();
    requireChangeable(*key);
    const std::string trimmed = qs::trim(alias);
    // Renaming a key to the name it already has ends in KeyAliasAlreadyExist, because the lookup
    // finds the key itself.
    checkNewAlias(trimmed);
    store->changeKeyAlias(*key, trimmed);
    // Without this, currentKey would go on looking for the old name.
    currentAlias_ = trimmed;
}

void CryptoProviderRU::changeKeyPassword(std::wstring_view password)
{
    const auto store = currentKeyStore();
    const auto key = currentKey();
    requireChangeable(*key);
    store->changeKeyPass(*key, password);
}

void CryptoProviderRU::deleteKey()
{
    const auto store = currentKeyStore();
    const auto key = currentKey();
    requireChangeable(*key);
    store->deleteKey(*key);
    // The caches are cleared first because that step finds the store through currentId_, which
    // forgetKeyStore empties. clearKeyStoreCache swallows standard exceptions, so they do not keep
    // the store selected.
    if (store->type() == 2) {
        // A CSP container holds one key: with it gone, its caches go and nothing stays selected.
        clearKeyStoreCache();
        forgetKeyStore();
    }
}
