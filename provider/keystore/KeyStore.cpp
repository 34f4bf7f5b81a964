/*
 * Implements what key stores have in common, leaving device work to virtual methods such as sign,
 * getPublicKey, updateKeysInfo and certificateList. Lookups run over cached key and certificate
 * lists and go back to the store on a miss. PINs and passwords pass through masked on their way
 * into and out of the caches. A certificate request flows from createPkcs10 through
 * formPublicKeyInfo to pkcs10Sign, which signs with rawSign and then compares public keys.
 * Optional operations throw FunctionNotImplemented until a store overrides them.
 */
#include "provider/keystore/KeyStore.h"

#include "base/json/Base64.h"
#include "base/json/Escape.h"
#include "base/system/Random.h"
#include "base/text/Convert.h"
#include "base/text/OutsideText.h"
#include "base/text/SecureZero.h"
#include "base/text/Strings.h"
#include "pki/x509/X509Errors.h"
#include "provider/engines/DigestEngine.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keystore/FactoryPin.h"
#include "provider/registry/CryptoNames.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>

namespace
{

constexpr std::size_t MASK_BYTES = 128;
constexpr std::size_t PEM_LINE = 64;
constexpr KeyStoreType ALIAS_CUT_AT_KEY_SUFFIX = 7;

// Gives list.end() on a miss, so callers must compare against the same list, unchanged since the
// call.
std::vector<X509>::const_iterator findById(const std::vector<X509>& list, const ByteVector& id)
{
    return std::find_if(list.begin(), list.end(), [&id](const X509& x509) { return x509.id() == id; });
}

} // namespace

std::string prepareAliasForCheck(std::string_view alias, KeyStoreType type)
{
    // Escaping comes first, so the backslashes it adds are removed with the alias's own: a"b
    // becomes a\"b and then a"b again. Aliases that differ only in slashes compare equal, such as
    // a/b and ab.
    std::string key = conv::escape_string(alias);
    key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return c == '/' || c == '\\'; }),
              key.end());
    if (type == ALIAS_CUT_AT_KEY_SUFFIX) {
        // With type 7, "main.key1" is compared as "main"; an alias without the suffix stays whole.
        const auto at = key.find(".key");
        if (at != std::string::npos)
            key.erase(at);
    }
    return key;
}

ByteVector pkcs10Pem(const ByteVector& der)
{
    const std::string base64 = conv::binary_to_base64(der);
    std::string text = pkcs10::BEGIN_CERTIFICATE_REQUEST + "\n";
    // substr stops at the end of the text, so 100 characters give lines of 64 and 36, and empty
    // input gives no lines between the markers.
    for (std::size_t at = 0; at < base64.size(); at += PEM_LINE)
        text += base64.substr(at, PEM_LINE) + "\n";
    text += pkcs10::END_CERTIFICATE_REQUEST;
    return ByteVector(text.begin(), text.end());
}

KeyStore::KeyStore()
{
    // The mask is drawn once per store and has to stay the same while anything is cached, or the
    // cached values could not be restored. The two plain buffers are wiped once mask_ has its
    // content.
    auto random = qs::getRandomBytes(MASK_BYTES);
    std::wstring mask = conv::binary_to_wstr(random);
    mask_ = SecretWString(std::wstring_view(mask));
    qs::secureZero(&random);
    qs::secureZero(mask.data(), mask.size() * sizeof(wchar_t));
}

KeyStore::~KeyStore() = default;

// XOR undoes itself, so this one method both masks and unmasks. The mask repeats for longer texts
// and must not be empty, because its size is the divisor. A masked character can be zero, so the
// result must be handled by length and not as a terminated string.
SecretWString KeyStore::masked(std::wstring_view text) const
{
    SecretWString out(text);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<wchar_t>(static_cast<std::uint32_t>(out[i]) ^
                                      static_cast<std::uint32_t>(mask_[i % mask_.size()]));
    return out;
}

void KeyStore::initPin(std::wstring_view, std::wstring_view)
{
    throw FunctionNotImplemented();
}

void KeyStore::createNewRsaKey(std::string_view, std::uint16_t, std::wstring_view, std::uint16_t)
{
    throw FunctionNotImplemented();
}

bool KeyStore::isKeyPasswordSet(const KeyRecord& key)
{
    // Tells only whether a password is cached, not whether the key has one. The alias is trimmed
    // as in setCachedPassword, so both use the same map key.
    return passwordCache_.count(qs::trim(key.alias())) != 0;
}

bool KeyStore::needInitRND()
{
    // Goes together with initRND below: a store that overrides this to return true must override
    // that one too, since the base version throws.
    return false;
}

void KeyStore::initRND(RandomCallback)
{
    throw FunctionNotImplemented();
}

void KeyStore::importCertificateCrl(const ByteVector&)
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> KeyStore::cmsEncrypt(const std::vector<ByteVector>&, const std::vector<ByteVector>&,
                                             const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

void KeyStore::cmsDecrypt(std::vector<ByteVector>&, const std::vector<ByteVector>&)
{
    throw FunctionNotImplemented();
}

RsaPublicKey KeyStore::getRsaPublicKey(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

std::vector<ByteVector> KeyStore::rsaSign(const KeyRecord&, const std::vector<ByteVector>&,
                                          const std::vector<AlgorithmId>&)
{
    throw FunctionNotImplemented();
}

void KeyStore::clearCache()
{
    // isUserPinDefault_ is left alone, so getCachedPin still answers with the default PIN
    // afterwards if the flag was set.
    pinCache_.clear();
    passwordCache_.clear();
    keys_.clear();
    certificates_.clear();
}

void KeyStore::setCachedPin(std::wstring_view pin)
{
    // The flag must be cleared, because getCachedPin would otherwise go on returning the default
    // PIN and ignore this one.
    isUserPinDefault_ = false;
    // The entry is filed under the current id, so a PIN cached before setId changes the id is no
    // longer found.
    pinCache_[id_] = masked(pin);
}

SecretWString KeyStore::getCachedPin()
{
    if (isUserPinDefault_)
        return defaultUserPin();
    const auto found = pinCache_.find(id_);
    if (found == pinCache_.end())
        throw PinRequired();
    return masked(found->second.view());
}

void KeyStore::deleteCachedPin()
{
    pinCache_.erase(id_);
}

void KeyStore::setCachedPassword(std::string_view alias, std::wstring_view password)
{
    passwordCache_[qs::trim(alias)] = masked(password);
}

SecretWString KeyStore::getCachedPassword(std::string_view alias) const
{
    const auto found = passwordCache_.find(qs::trim(alias));
    if (found == passwordCache_.end())
        throw PasswordRequired(alias);
    return masked(found->second.view());
}

void KeyStore::deleteCachedPassword(std::string_view alias)
{
    passwordCache_.erase(qs::trim(alias));
}

void KeyStore::forgetKey(const KeyRecord& key)
{
    // Only the cached password goes; the record stays in the key list until removeKeyRecord or a
    // clearing of the list.
    deleteCachedPassword(key.alias());
}

SecretWString KeyStore::defaultUserPin() const
{
    return factoryUserPin();
}

KeyList KeyStore::getKeysList()
{
    // Reads the store on every call, unlike getKeys, which copies the list as it stands.
    updateKeysInfo();
    return getKeys();
}

void KeyStore::addKeyRecord(const std::shared_ptr<KeyRecord>& key)
{
    // Every store's keys come through here: an alias read from a card, token or file reaches pages only
    // as valid UTF-8 without control characters.
    if (const std::string clean = outside_text::cleanText(key->alias()); clean != key->alias())
        key->setAlias(clean);
    // The alias is taken after cleaning, so one that cleaning leaves empty is refused too. It
    // becomes the map key, and a later setAlias on the record does not move the entry.
    const std::string alias = key->alias();
    if (alias.empty())
        throw EmptyKeyAlias();
    keys_[alias] = key;
}

void KeyStore::removeKeyRecord(const std::shared_ptr<KeyRecord>& key)
{
    // Looks up the record's present alias, so call this before renaming the key. Whatever record
    // is filed under that alias is removed, even if it is another object.
    keys_.erase(key->alias());
}

template <class Match> std::shared_ptr<KeyRecord> KeyStore::findKey(const Match& match, bool useCache)
{
    // The cached list answers first; a miss reads the store once before the key counts as absent.
    for (bool reread : {!useCache, true}) {
        if (reread)
            updateKeysInfo();
        for (const auto& [alias, key] : keys_)
            if (match(alias, *key))
                return key;
        if (reread)
            break;
    }
    throw KeyNotFound();
}

std::shared_ptr<KeyRecord> KeyStore::findKeyByAlias(std::string_view alias, bool useCache)
{
    if (alias.empty())
        throw EmptyKeyAlias();
    const KeyStoreType kind = type();
    const std::string wanted = prepareAliasForCheck(alias, kind);
    // Both sides go through the same preparation with the same type. If several listed aliases
    // become equal to the wanted one, the first in map order wins.
    return findKey([&](const std::string& listed,
                       const KeyRecord&) { return prepareAliasForCheck(listed, kind) == wanted; },
                   useCache);
}

std::shared_ptr<KeyRecord> KeyStore::findKeyById(std::uint64_t externalId, bool useCache)
{
    // Ids are not checked for being unique; among keys sharing one, the first by alias is
    // returned.
    return findKey(
        [externalId](const std::string&, const KeyRecord& key) { return key.externalId() == externalId; },
        useCache);
}

std::vector<X509> KeyStore::certificates(CertType type)
{
    // Asks the store each time and replaces the cached list, dropping entries that addX509 put
    // there unless the store reports them as well.
    auto list = certificateList(type);
    certificates_[type] = list;
    return list;
}

X509 KeyStore::findCertificate(const ByteVector& certificateId, CertType type, bool useCache)
{
    for (bool reload : {!useCache, true}) {
        // A kind that was never cached is loaded even on the cached pass. A miss there still leads
        // to the second pass, which loads the list afresh.
        if (reload || certificates_.count(type) == 0)
            certificates_[type] = certificateList(type);
        const auto& list = certificates_[type];
        const auto found = findById(list, certificateId);
        if (found != list.end())
            return *found;
        if (reload)
            break;
    }
    throw CertificateNotFound();
}

void KeyStore::addX509(const X509& certificate, CertType type)
{
    // Changes only the cached list. If this kind was not cached yet, the list starts with this one
    // certificate, and findCertificate reads the full list when it misses.
    auto& list = certificates_[type];
    if (std::find(list.begin(), list.end(), certificate) == list.end())
        list.push_back(certificate);
}

void KeyStore::removeX509(const ByteVector& certificateId, CertType type)
{
    // Uses find rather than the index operator, which would create an empty list that
    // findCertificate would take for one already loaded.
    const auto entry = certificates_.find(type);
    if (entry == certificates_.end())
        return;
    auto& list = entry->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&certificateId](const X509& x509) { return x509.id() == certificateId; }),
               list.end());
}

std::vector<ByteVector> KeyStore::rawSign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                          bool endian, const std::vector<AlgorithmId>& digests)
{
    const AlgorithmId algorithm = key.signAlgorithm();
    if (algorithm.isGost()) {
        auto signatures = sign(key, data, endian);
        // Exchanges the two halves of each signature: with 64 bytes, bytes 32 to 63 move to the
        // front and bytes 0 to 31 follow. The digests argument plays no part for GOST keys.
        if (!endian)
            for (auto& signature : signatures)
                std::rotate(signature.begin(), signature.begin() + signature.size() / 2, signature.end());
        return signatures;
    }
    if (algorithm.isRsa())
        return rsaSign(key, data, digests);
    throw UnknownAlgorithm();
}

PublicKey KeyStore::publicKey(const KeyRecord& key, Endian endian)
{
    const AlgorithmId algorithm = key.signAlgorithm();
    // A key of the MESSAGE_PRO crypto type takes this branch whatever its algorithm, so this test
    // has to stay before the RSA one.
    if (algorithm.isGost() || key.cryptoType() == crypto_types::MESSAGE_PRO) {
        const PublicKey gostKey(getPublicKey(key));
        return endian == ENDIAN_0 ? gostKey.reversePelmo2() : gostKey;
    }
    if (algorithm.isRsa())
        return PublicKey(getRsaPublicKey(key));
    throw UnknownPublicKeyType();
}

Pkcs10::PublicKeyInfo KeyStore::formPublicKeyInfo(const KeyRecord& key)
{
    Pkcs10::PublicKeyInfo info;
    info.algorithm = getPublicKeyAlgorithmBySign(key.signAlgorithm());
    // The parameter set is filled in for GOST keys only. The key itself is taken in ENDIAN_0 form,
    // the same form pkcs10Sign compares against.
    if (key.signAlgorithm().isGost())
        info.paramSet = ObjectIdentifier(key.algParamsOid());
    info.key = publicKey(key, ENDIAN_0);
    return info;
}

ByteVector KeyStore::digest(const ByteVector& data, const AlgorithmId& algorithm, Endian endian,
                            std::string_view paramSetOid)
{
    return digestEngine()->digest(data, algorithm, endian, paramSetOid);
}

std::vector<Pkcs7> KeyStore::cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                                     bool endian)
{
    std::vector<ByteVector> encodings;
    encodings.reserve(attributes.size());
    for (const auto& set : attributes)
        encodings.push_back(set.derEncoding());
    // What gets signed is the DER encoding of each attribute set, so signatures and attributes
    // must keep the same order. The signatures come from sign directly, without the exchange of
    // halves in rawSign; at() throws if the store returns too few.
    const auto signatures = sign(key, encodings, endian);
    std::vector<Pkcs7> messages;
    messages.reserve(attributes.size());
    for (std::size_t i = 0; i < attributes.size(); ++i)
        messages.emplace_back(key.externalId(), key.signAlgorithm(), key.x509(), signatures.at(i),
                              attributes[i], endian, AlgorithmId());
    return messages;
}

ByteVector KeyStore::createPkcs10(const KeyRecord& key, const SubjectDN& subject, Extensions& extensions,
                                  bool der, const AlgorithmId& digest)
{
    // Must happen before the extensions are copied into info, or the request would lack the
    // filled-in name.
    if (extensions.includeSubjSignTool && extensions.subjSignTool.empty())
        extensions.subjSignTool = crypto::getName(key.cryptoType());
    Pkcs10::Info info;
    info.subject = subject;
    info.publicKeyInfo = formPublicKeyInfo(key);
    info.extensions = extensions;
    return pkcs10Sign(key, info.data(), der, digest);
}

ByteVector KeyStore::pkcs10Sign(const KeyRecord& key, const ByteVector& requestInfo, bool der,
                                const AlgorithmId& digest)
{
    const ByteVector signature = rawSign(key, {requestInfo}, false, {digest}).at(0);
    // An RSA key's signature algorithm depends on the digest chosen for this request, while other
    // keys bring their own.
    const AlgorithmId algorithm =
        key.signAlgorithm().isRsa() ? getSignAlgorithm(digest) : key.signAlgorithm();
    const Pkcs10 request(algorithm, requestInfo, signature);
    // The comparison follows the signing, so a request carrying another key costs a signing
    // operation before it is refused.
    if (request.publicKeyInfo().key != publicKey(key, ENDIAN_0))
        throw InvalidKeyForPkcs10();
    return der ? request.data() : pkcs10Pem(request.data());
}

bool KeyStore::pinAtHand()
{
    if (!hasPinCode())
        return true;
    // Asks through the virtual getCachedPin, so a store's own override counts. Only PinRequired
    // means no; other exceptions reach the caller.
    try {
        getCachedPin();
        return true;
    } catch (const PinRequired&) {
        return false;
    }
}
