/*
 * Creates, changes, finds and deletes the key pairs on the token and signs with them. Records and
 * objects meet in publicKeyHandle and privateKeyHandle, which pass a record's id and public value
 * to key_pairing, so that keys sharing an id are told apart or refused. Apart from deleteKey,
 * which opens its own session, the methods that use helper() rely on one the caller holds. A new
 * key is generated first, then given its password, and its record is written into its label
 * afterwards by writeKeyRecord.
 */
#include "pkcs11/token/Pkcs11Token.h"

#include "base/text/SecureZero.h"
#include "crypto/gost/Gost3411.h"
#include "devices/token/TokenGuards.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/token/KeyPairing.h"
#include "pkcs11/token/TokenObjects.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/MetaInfoContainer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace
{

constexpr std::uint8_t KEY_PASSWORD_TRIES = 16;
// First byte of the two-byte ids given to generated keys; the second byte is the number that
// getNextKeyId picks.
constexpr std::uint8_t GENERATED_KEY_PREFIX = 0x01;

bool derivesKeys(std::string_view cryptoType)
{
    return cryptoType == "zuvovi" || cryptoType == "rutoken_2" || cryptoType == "rutoken_2100";
}

} // namespace

pkcs11::PasswordHash Pkcs11Token::keyPasswordHash(std::wstring_view password) const
{
    // The encoded password and the digest buffer are overwritten once they have been used, since
    // freeing them would leave their contents in memory.
    ByteVector encoded = makePasswordHash(password);
    std::vector<std::uint8_t> digest = gost3411Digest(encoded);
    qs::secureZero(&encoded);
    pkcs11::PasswordHash hash(digest.begin(), digest.end());
    qs::secureZero(&digest);
    return hash;
}

ByteVector Pkcs11Token::keyFilesIds(CK_OBJECT_CLASS objectClass)
{
    ByteVector ids;
    for (const CK_OBJECT_HANDLE object : token_objects::ofClass(helper(), objectClass)) {
        try {
            // Ids are reduced to one byte, so two objects whose whole ids differ can give the same
            // entry; duplicates stay in the result.
            ids.push_back(getKeyIdByCertId(helper().readAttribute(object, CKA_ID)));
        } catch (const std::exception&) {
            // an object without a readable id uses none
        }
    }
    return ids;
}

std::uint8_t Pkcs11Token::findMinFreeId(CK_OBJECT_CLASS objectClass, std::uint8_t first)
{
    ByteVector ids = keyFilesIds(objectClass);
    std::sort(ids.begin(), ids.end());
    // In sorted order one pass is enough. With first = 1 and ids 1, 1, 2, 4 the candidate goes to
    // 2, ignores the second 1, goes to 3 and stops at 4, giving 3. It is wider than a byte so that
    // going past 255 shows as 256.
    unsigned candidate = first;
    for (const std::uint8_t id : ids) {
        if (id > candidate)
            break;
        if (id == candidate)
            ++candidate;
    }
    // A wrap to 0 would hand out an id that is no key id.
    if (candidate > 0xFF)
        throw CardIsFull();
    return static_cast<std::uint8_t>(candidate);
}

ByteVector Pkcs11Token::getNextKeyId()
{
    // The smallest one-byte id no private key uses, confirmed by a search for the whole id among every
    // token object: a key of another application may already carry it.
    ByteVector used = keyFilesIds(CKO_PRIVATE_KEY);
    std::sort(used.begin(), used.end());
    // With 1 and 2 in use, candidate 3 gives the id 01 03; if any token object already carries
    // that whole id, 4 is tried next. Zero is never handed out.
    for (unsigned candidate = 1; candidate <= 0xFF; ++candidate) {
        if (std::binary_search(used.begin(), used.end(), static_cast<std::uint8_t>(candidate)))
            continue;
        const ByteVector id{GENERATED_KEY_PREFIX, static_cast<std::uint8_t>(candidate)};
        pkcs11::AttributeTemplate search;
        search.add(CKA_TOKEN, pkcs11::TRUE_VALUE).add(CKA_ID, id);
        if (helper().findObjects(search.get()).empty())
            return id;
    }
    throw CardIsFull();
}

std::shared_ptr<TokenKeyRecord> Pkcs11Token::generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                             const AlgorithmId& signAlg, std::string_view paramSetOid,
                                                             std::wstring_view password)
{
    // The results of these two calls are not used. They run before anything is created, so an
    // algorithm or parameter set that they reject by throwing leaves no key on the token.
    signAlgorithm(signAlg);
    getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams());
    const bool derive = derivesKeys(cryptoType());
    const ByteVector id = getNextKeyId();
    const auto [publicKey, privateKey] =
        helper().generateKeyPair(id, signAlg, ObjectIdentifier(std::string(paramSetOid)), derive);
    (void)publicKey;
    changePassword(privateKey, password);
    // Cached under the alias because deleteKey and importUserCertificate ask for the cached
    // password before they touch the token.
    setCachedPassword(alias, password);
    auto record = std::make_shared<pkcs11::KeyRecord>(alias, systemId, signAlg, paramSetOid, getGost3410AlgParams(),
                                                      cryptoType(), id);
    // The record goes into this very object, whatever else carries the id.
    record->setGeneratedPrivateKey(privateKey);
    return record;
}

void Pkcs11Token::changePassword(CK_OBJECT_HANDLE privateKey, std::wstring_view password)
{
    helper().changeKeyPassword(privateKey, keyPasswordHash(password), KEY_PASSWORD_TRIES);
}

void Pkcs11Token::changePassword(const KeyRecord& key, std::wstring_view password)
{
    changePassword(privateKeyHandle(key), password);
}

void Pkcs11Token::verifyPassword(const KeyRecord& key, std::wstring_view password)
{
    helper().verifyKeyPassword(privateKeyHandle(key), keyPasswordHash(password), true);
}

void Pkcs11Token::setKey(const KeyRecord& key, std::wstring_view password)
{
    // Nothing is selected on the token: setting a key comes down to checking its password.
    verifyPassword(key, password);
}

void Pkcs11Token::addKeyToList(const ByteVector& keyId, const ByteVector& recordData, bool hasPassword,
                               bool isChangeable, const X509& certificate, const ByteVector& publicValue)
{
    addKeyRecordToList(keyId, recordData, hasPassword, isChangeable, certificate, publicValue, false);
}

void Pkcs11Token::addKeyRecordToList(const ByteVector& keyId, const ByteVector& recordData, bool hasPassword,
                                     bool isChangeable, const X509& certificate, const ByteVector& publicValue,
                                     bool forceGost2001)
{
    try {
        auto record = std::make_shared<pkcs11::KeyRecord>(keyId, recordData, getGost3410AlgParams(), cryptoType(),
                                                          hasPassword, isChangeable, forceGost2001);
        // publicKeyHandle and privateKeyHandle read this value later. When it is empty they have
        // only the id to go by and refuse an id that several keys share.
        record->setPublicValue(publicValue);
        // A key without a password gets an empty cached one, so that operations that demand a
        // cached password also work for it.
        if (!hasPassword)
            setCachedPassword(record->alias(), {});
        if (!certificate.empty())
            record->setX509(certificate);
        addKeyRecord(record);
    } catch (const std::exception&) {
        // a key whose record cannot be read stays out of the list; the listing goes on
    }
}

std::shared_ptr<KeyRecord> Pkcs11Token::listedKey(const TokenKeyRecord& record) const
{
    // The argument is a plain reference that no shared_ptr owns, so a copy is returned instead of
    // a pointer to it.
    if (dynamic_cast<const pkcs11::KeyRecord*>(&record) != nullptr)
        return std::make_shared<pkcs11::KeyRecord>(dynamic_cast<const pkcs11::KeyRecord&>(record));
    // The token base rewrites a plain copy of a key's record, which keeps only the one-byte id: the
    // key's objects are those of the listed key with that id, if only one has it.
    std::shared_ptr<KeyRecord> found;
    for (const auto& [alias, key] : getKeys()) {
        if (key->id() != record.id() || dynamic_cast<const pkcs11::KeyRecord*>(key.get()) == nullptr)
            continue;
        // The loop does not stop at the first match: a second listed key with the same one-byte id
        // makes the choice unsafe, and writing to the wrong key would overwrite its label.
        if (found)
            throw AmbiguousKeyId();
        found = key;
    }
    if (!found)
        throw std::logic_error("not pkcs11 key");
    return found;
}

void Pkcs11Token::writeKeyRecord(const TokenKeyRecord& record)
{
    const auto key = listedKey(record);
    const auto& ownRecord = dynamic_cast<const pkcs11::KeyRecord&>(*key);
    // A freshly generated key has no public value in its record yet, so a lookup by id could be
    // ambiguous; the remembered handle avoids it. Zero means that the key was not generated
    // through this record.
    const CK_OBJECT_HANDLE handle =
        ownRecord.generatedPrivateKey() != 0 ? ownRecord.generatedPrivateKey() : privateKeyHandle(*key);
    // The label also keeps the password hash. The container is therefore read first and only its
    // payload replaced; a container built anew would lose the password.
    MetaInfoContainer container = helper().labelContainer(handle);
    container.setPayload(record.data(FORMAT_VERSION_1));
    helper().writeAttribute(handle, container.base64(), CKA_LABEL);
}

void Pkcs11Token::deleteKey(const KeyRecord& key)
{
    // The key's password must be cached; without it nothing reaches the token.
    getCachedPassword(key.alias());
    TokenSession session(this);
    const ByteVector keyId = token_objects::keyId(key);
    // Both objects are told first: a key whose objects cannot be told from another's loses neither.
    std::optional<CK_OBJECT_HANDLE> publicKey;
    std::optional<CK_OBJECT_HANDLE> privateKey;
    // A missing half is tolerated, so what remains of an incomplete pair can still be removed.
    // AmbiguousKeyId is not caught and leaves before the first deleteObject.
    try {
        publicKey = publicKeyHandle(key);
    } catch (const KeyNotFound&) {
    }
    try {
        privateKey = privateKeyHandle(key);
    } catch (const KeyNotFound&) {
    }
    if (publicKey)
        helper().deleteObject(*publicKey);
    if (privateKey)
        helper().deleteObject(*privateKey);
    // The certificate and the older meta object go with the id's last key only.
    if (!helper().findKeyObjects(keyId, pkcs11::PRIVATE_KEY_VALUE).empty()) {
        // Another private key still carries this id. The list is rebuilt on this path too, because
        // the deleted key must leave it.
        updateKeysInfoImpl();
        return;
    }
    try {
        helper().deleteCertificate(keyId, CertType{1});
    } catch (const CertificateNotFound&) {
    }
    try {
        helper().deleteMetaInfo(pkcs11::keyLabel(getKeyIdByCertId(keyId)), false);
    } catch (...) {
        // the older meta object is mostly long gone
    }
    updateKeysInfoImpl();
}

CK_OBJECT_HANDLE Pkcs11Token::publicKeyHandle(const KeyRecord& key)
{
    const pkcs11::KeyRecord& record = token_objects::record(key);
    return key_pairing::publicKey(helper(), record.keyId(), record.publicValue());
}

CK_OBJECT_HANDLE Pkcs11Token::privateKeyHandle(const KeyRecord& key)
{
    const pkcs11::KeyRecord& record = token_objects::record(key);
    return key_pairing::privateKey(helper(), record.keyId(), record.publicValue());
}

ByteVector Pkcs11Token::getPublicKeyImpl(const KeyRecord& key)
{
    ByteVector value = helper().readAttribute(publicKeyHandle(key), CKA_VALUE);
    // The value consists of two equal halves, and each is reversed in place while their order
    // stays: 1 2 3 4 becomes 2 1 4 3. For a 64-byte value that means two blocks of 32 bytes.
    // Reversing the whole value at once would also swap the halves.
    if (value.size() >= 2) {
        const auto middle = value.begin() + static_cast<long>(value.size() / 2);
        std::reverse(value.begin(), middle);
        std::reverse(middle, value.end());
    }
    return value;
}

RsaPublicKey Pkcs11Token::getRsaPublicKeyImpl(const KeyRecord& key)
{
    // The handle is resolved once, so modulus and exponent are sure to come from the same object.
    const CK_OBJECT_HANDLE handle = publicKeyHandle(key);
    RsaPublicKey rsa;
    rsa.modulus = helper().readAttribute(handle, CKA_MODULUS);
    rsa.exponent = conv::binary_to_int(helper().readAttribute(handle, CKA_PUBLIC_EXPONENT));
    return rsa;
}

ByteVector Pkcs11Token::signHash(const KeyRecord& key, const ByteVector& hash, const AlgorithmId& signAlg)
{
    ByteVector sent = hash;
    // For GOST algorithms the module gets the hash in reverse byte order, 1 2 3 as 3 2 1; for
    // others it goes unchanged. The reversal is done on a copy, since the caller's hash is const.
    if (signAlg.isGost())
        std::reverse(sent.begin(), sent.end());
    return helper().sign(privateKeyHandle(key), sent, signAlgorithm(signAlg));
}
