/*
 * Key management shared by the tokens: each operation opens a session, proves or sets the key
 * password where one is needed, calls the per-device step and then brings the cache and key list
 * in line. Passwords are cached by alias, so renaming a key moves its entry. Certificate lookups
 * go through the ids derived from one another and may re-read the card once.
 */
#include "devices/token/AbstractToken.h"

#include "devices/token/TokenGuards.h"
#include "pki/x509/X509.h"
#include "provider/engines/DigestStd.h"
#include "provider/errors/ProviderErrors.h"

#include <typeinfo>

TokenKeyRecord AbstractToken::tokenRecord(const KeyRecord& key)
{
    // Gives a copy, so callers can edit it without altering the listed record; a key of another
    // type throws std::bad_cast.
    return dynamic_cast<const TokenKeyRecord&>(key);
}

bool AbstractToken::isPinSet()
{
    try {
        TokenConnection probe(this);
    } catch (...) {
        disconnect();
        // A card that cannot be reached may have been swapped, so its cached secrets must not
        // outlive the failure.
        clearCache();
        throw;
    }
    return pinAtHand();
}

void AbstractToken::setPin(std::wstring_view pin)
{
    // The old PIN goes first and the new one is stored only after login succeeds, so a refused PIN
    // leaves the cache empty.
    deleteCachedPin();
    TokenSession session(this, pin);
    setCachedPin(pin);
}

void AbstractToken::addKeyToList(std::uint8_t id, const ByteVector& keyInfo, bool forceGost2001,
                                 bool hasPassword, bool isChangeable)
{
    try {
        auto record = std::make_shared<TokenKeyRecord>(id, keyInfo, getGost3410AlgParams(), cryptoType(),
                                                       forceGost2001);
        record->setIsChangeable(isChangeable);
        if (!hasPassword) {
            // An empty password is cached so that later operations, which always look one up, do
            // not stop with PasswordRequired.
            setCachedPassword(record->alias(), {});
            record->setHasPassword(false);
        }
        addKeyRecord(record);
    } catch (const std::exception&) {
        // a record that cannot be read leaves its key out; the others are still listed
    }
}

void AbstractToken::createNewKey(std::string_view alias, std::uint16_t systemId,
                                 const AlgorithmId& signAlgorithm, std::string_view paramSetOid,
                                 std::string_view, std::wstring_view password)
{
    TokenSession session(this);
    const auto record = generateKeyPair(alias, systemId, signAlgorithm, paramSetOid, password);
    writeKeyRecord(*record);
    updateKeysInfoImpl();
}

void AbstractToken::setKeyExternalId(const KeyRecord& key, std::uint64_t externalId)
{
    TokenSession session(this);
    verifyPassword(key, getCachedPassword(key.alias()).view());
    auto record = tokenRecord(key);
    record.setExternalId(externalId);
    writeKeyRecord(record);
    updateKeysInfoImpl();
}

void AbstractToken::changeKeyAlias(const KeyRecord& key, std::string_view alias)
{
    TokenSession session(this);
    // Held locally because the cache entry is deleted before the password is stored under the new
    // alias.
    const SecretWString password = getCachedPassword(key.alias());
    verifyPassword(key, password.view());
    deleteCachedPassword(key.alias());
    auto record = tokenRecord(key);
    record.setAlias(alias);
    setCachedPassword(alias, password.view());
    writeKeyRecord(record);
    updateKeysInfoImpl();
}

void AbstractToken::setKeyPassword(const KeyRecord& key, std::wstring_view password)
{
    // Dropped before the session opens, so a failed login or a rejected password leaves none
    // cached.
    deleteCachedPassword(key.alias());
    TokenSession session(this);
    setKey(key, password);
    setCachedPassword(key.alias(), password);
}

void AbstractToken::changeKeyPass(const KeyRecord& key, std::wstring_view password)
{
    TokenSession session(this);
    verifyPassword(key, getCachedPassword(key.alias()).view());
    changePassword(key, password);
    setCachedPassword(key.alias(), password);
}

ByteVector AbstractToken::getPublicKey(const KeyRecord& key)
{
    TokenSession session(this);
    setKey(key, getCachedPassword(key.alias()).view());
    return getPublicKeyImpl(key);
}

void AbstractToken::updateKeysInfo()
{
    TokenSession session(this);
    updateKeysInfoImpl();
}

std::shared_ptr<DigestEngine> AbstractToken::digestEngine()
{
    return std::make_shared<DigestStd>();
}

std::shared_ptr<KeyRecord> AbstractToken::findKeyByCertificate(const ByteVector& certificate, bool useCache)
{
    if (!useCache)
        updateKeysInfo();
    const auto keyId = getKeyIdByCertId(certificate);
    for (const auto& [alias, key] : getKeys())
        if (key->id() == keyId)
            return key;
    // A miss in the cached list is retried once after a re-read; the second call passes false and
    // so cannot recurse again.
    if (useCache)
        return findKeyByCertificate(certificate, false);
    throw KeyNotFound();
}

X509 AbstractToken::findCertificateByKey(const KeyRecord& key)
{
    return findCertificate(getCertIdByKeyId(key.id()), CertType{1}, true);
}
