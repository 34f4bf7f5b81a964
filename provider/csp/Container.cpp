/*
 * Implements the key store operations on a single CSP container. Records come from createKey for a
 * new container or from updateKeysInfo for an existing one, and they hold the open CSP handles
 * that signing, public key and certificate calls work through. Calls that go through key() or
 * liveKey() first probe whether the container still exists and drop stale records. A new container
 * must pass through createKey before containerId, and whatever depends on it, can work. Operations
 * this kind of store does not offer throw FunctionNotImplemented.
 */
#include "provider/csp/Container.h"

#include "base/text/Encoding.h"
#include "pki/x509/X509Errors.h"
#include "provider/csp/CapiErrors.h"
#include "provider/csp/Certificates.h"
#include "provider/csp/CspKeyRecord.h"
#include "provider/csp/Hash.h"
#include "provider/errors/CpTexts.h"

#include <stdexcept>

namespace capi
{

namespace
{

constexpr std::uint32_t CRYPT_E_EXISTS_CODE = 0x80092005;
constexpr std::uint32_t NTE_BAD_KEYSET_CODE = 0x80090016;

} // namespace

Container::Container(std::string_view, PROV_TYPE provType) : isNew_(false), provType_(provType) {}

Container::Container(PROV_TYPE provType) : isNew_(true), provType_(provType) {}

void Container::setPin(std::wstring_view)
{
    throw FunctionNotImplemented();
}
void Container::changePin(std::wstring_view)
{
    throw FunctionNotImplemented();
}
void Container::setKeyPassword(const KeyRecord&, std::wstring_view)
{
    throw FunctionNotImplemented();
}
void Container::setKeyExternalId(const KeyRecord&, std::uint64_t)
{
    throw FunctionNotImplemented();
}
void Container::changeKeyAlias(const KeyRecord&, std::string_view)
{
    throw FunctionNotImplemented();
}
void Container::changeKeyPass(const KeyRecord&, std::wstring_view)
{
    throw FunctionNotImplemented();
}
void Container::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}
void Container::deleteUserCertificate(const KeyRecord&)
{
    throw FunctionNotImplemented();
}
void Container::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

std::string Container::containerId() const
{
    // Before createKey has run, id() is just what the derived class chose; CryptoProContainer, for
    // one, sets random hex digits, which are not the CSP's unique name.
    if (isNew_)
        throw KeyNotFound();
    return id();
}

std::shared_ptr<KeyRecord> Container::key()
{
    dropKeysOfDeletedContainer();
    const KeyList keys = getKeys();
    if (keys.empty())
        throw KeyNotFound();
    return keys.begin()->second;
}

// With no records there are no handles to protect, so nothing is opened. Otherwise a successful
// probe keeps the records, and failure code 0x80090016 removes them.
void Container::dropKeysOfDeletedContainer()
{
    if (isNew_ || getKeys().empty())
        return;
    try {
        const Provider probe(containerId(), provType_, 0xF0000000u);
        return;
    } catch (const CryptoApiError& error) {
        // Any other failure says nothing certain about the container, so it goes to the caller and
        // the records stay.
        if (error.code() != NTE_BAD_KEYSET_CODE)
            throw;
    }
    for (const auto& [alias, record] : getKeys())
        removeKeyRecord(record);
}

const CspKeyRecord& Container::liveKey(const KeyRecord& key)
{
    dropKeysOfDeletedContainer();
    // Matching is by address alone, because the record behind the reference may just have been
    // destroyed by the call above; its contents are read only after a match.
    for (const auto& [alias, record] : getKeys())
        if (record.get() == &key)
            return cspKey(key);
    throw KeyNotFound();
}

// RSA matches none of these branches and ends in UnsupportedAlgorithm, so a derived class that
// creates RSA keys has to override this.
PROV_TYPE Container::providerTypeByAlgorithm(const AlgorithmId& algorithm) const
{
    if (isGost2001(algorithm))
        return 75;
    if (isGost2012_256(algorithm))
        return 80;
    if (isGost2012_512(algorithm))
        return 81;
    throw UnsupportedAlgorithm(algorithm.name());
}

void Container::createNewKey(std::string_view alias, std::uint16_t, const AlgorithmId& signAlgorithm,
                             std::string_view paramSetOid, std::string_view, std::wstring_view password)
{
    createKey(alias, 0, signAlgorithm, paramSetOid, {}, password, 0);
}

void Container::createNewRsaKey(std::string_view alias, std::uint16_t systemId, std::wstring_view password,
                                std::uint16_t bits)
{
    // The key length travels in the upper 16 bits of the flags: 2048 becomes 0x08000000. The cast
    // comes before the shift because 32768 or more, promoted to int, would overflow it.
    createKey(alias, systemId, RSA_ENCRYPTION, RSA_ENCRYPTION.oid().toString(), {}, password,
              static_cast<unsigned>(bits) << 16);
}

// Both checks come before any change, and isNew_ is cleared only once the record is stored. If
// creating the key throws, the container still counts as new and the call can be repeated.
void Container::createKey(std::string_view alias, std::uint16_t, const AlgorithmId& algorithm,
                          std::string_view paramSetOid, std::string_view, std::wstring_view, unsigned flags)
{
    if (!isNew_)
        throw std::runtime_error(cp::localization().message("CP-012002"));
    if (!isAlgParamsValid(algorithm, paramSetOid))
        throw Gost3410ECParamsUnsupported(paramSetOid);
    provType_ = providerTypeByAlgorithm(algorithm);
    auto record = std::make_shared<CspKeyRecord>(provType_, alias, algorithm, paramSetOid, flags);
    record->updateInfo(keyAliasParam(), signParamsOid(), cryptoType());
    addKeyRecord(record);
    isNew_ = false;
    // The CSP assigns the unique name with the key, so it replaces the provisional id only here.
    // Later probes open the container by it.
    setId(encoding::utf8_or_cp1251_to_utf8(record->provider().stringParam(36, 0)));
}

void Container::updateKeysInfo()
{
    dropKeysOfDeletedContainer();
    const KeyList keys = getKeys();
    if (!keys.empty()) {
        auto record = std::dynamic_pointer_cast<CspKeyRecord>(keys.begin()->second);
        if (!record)
            throw std::logic_error("not csp key");
        // A record already held is refreshed in place, so pointers to it that callers keep stay
        // valid.
        record->updateInfo(keyAliasParam(), signParamsOid(), cryptoType());
        return;
    }
    // Outside the try on purpose of the result: a new container raises KeyNotFound here, whereas
    // failures to open an existing one leave the store empty.
    const std::string name = containerId();
    try {
        auto record = std::make_shared<CspKeyRecord>(name, provType_);
        record->updateInfo(keyAliasParam(), signParamsOid(), cryptoType());
        addKeyRecord(record);
    } catch (const std::exception&) {
        // a container without a readable key is a store without keys
    }
}

void Container::deleteKey(const KeyRecord& key)
{
    {
        // Constructing this object is itself the deletion of the container. If it throws, the
        // records below are left untouched.
        const Provider removed(containerId(), provType_, 0x10);
    }
    // A copy, so that removing a record does not disturb the loop.
    const KeyList keys = getKeys();
    for (const auto& [alias, record] : keys)
        if (record.get() == &key)
            removeKeyRecord(record);
}

ByteVector Container::rawSign(const ByteVector& data, const AlgorithmId& digestAlgorithm, bool testParamSet)
{
    // The finished digest is set into the CSP hash object below, which never receives the data
    // itself.
    const ByteVector value = digest(data, digestAlgorithm, Endian(0), gost3411::paramSet(testParamSet));
    // Holds the record, and with it the provider handle, until the signature is made; the
    // reference below does not own it.
    const auto held = key();
    const CspKeyRecord& record = cspKey(*held);
    const Hash hash(record.provider().get(), digestAlgorithm);
    hash.setParam(2, value, 0);
    return hash.sign();
}

std::vector<ByteVector> Container::sign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                        bool testParamSet)
{
    std::vector<ByteVector> signatures;
    // The key passed in only selects the digest algorithm; rawSign signs with the container's own
    // key. Its result has its halves reversed here, unlike in rsaSign and signByCert.
    for (const auto& item : data)
        signatures.push_back(reverseHalves(rawSign(item, key.digestAlgorithm(), testParamSet)));
    return signatures;
}

std::vector<ByteVector> Container::rsaSign(const KeyRecord&, const std::vector<ByteVector>& data,
                                           const std::vector<AlgorithmId>& digests)
{
    std::vector<ByteVector> signatures;
    // A digest list shorter than the data throws std::out_of_range through at(), and the
    // signatures made so far are lost.
    for (std::size_t i = 0; i < data.size(); ++i)
        signatures.push_back(rawSign(data[i], digests.at(i), true));
    return signatures;
}

std::vector<Pkcs7> Container::signByCert(const X509& certificate,
                                         const std::vector<pkcs9::Attributes>& attributes, bool isPelmo)
{
    // The certificate must equal, byte for byte, the one stored with the key, so a message cannot
    // name a certificate that the container does not carry.
    if (cspKey(*key()).param(26, 0) != certificate.data())
        throw CertificateNotFound();
    const AlgorithmId digestAlgorithm = getDigestAlgorithm(certificate.signAlgorithm());
    std::vector<Pkcs7> messages;
    // What is signed is the DER encoding of each attribute set, giving one message per set in the
    // same order.
    for (const auto& set : attributes)
        messages.emplace_back(certificate, rawSign(set.derEncoding(), digestAlgorithm, isPelmo), set,
                              pkcs7::Format(isPelmo ? 0 : 1));
    return messages;
}

ByteVector Container::importUserCertificate(const KeyRecord& key, const ByteVector& certificate)
{
    liveKey(key).setParam(26, certificate, 0);
    return X509::DEFAULT_CERT_ID;
}

std::vector<X509> Container::certificateList(CertType type)
{
    if (type != CertType(1))
        throw FunctionNotImplemented();
    std::vector<X509> list;
    // A missing key raises KeyNotFound, while a key without a certificate gives an empty list.
    const X509 certificate = key()->x509();
    if (!certificate.empty())
        list.push_back(certificate);
    return list;
}

std::shared_ptr<KeyRecord> Container::findKeyByCertificate(const ByteVector&, bool)
{
    // The certificate is not compared: the container has at most one key, and that is the answer.
    return key();
}

X509 Container::findCertificateByKey(const KeyRecord&)
{
    const KeyList keys = getKeys();
    if (keys.empty() || keys.begin()->second->x509().empty())
        throw CertificateNotFound();
    return keys.begin()->second->x509();
}

RsaPublicKey Container::getRsaPublicKey(const KeyRecord& key)
{
    return liveKey(key).rsaPublicKey();
}

ByteVector Container::getPublicKey(const KeyRecord& key)
{
    return liveKey(key).publicKey();
}

void Container::installCertificateToSystemStore(const KeyRecord& key, const ByteVector& certificate)
{
    if (certificate.empty())
        throw CertificateNotFound();
    // Must outlive info, which stores only a pointer to these characters.
    const std::wstring name = encoding::cp1251_to_utf16(encoding::utf8_to_cp1251(containerId()));
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<wchar_t*>(name.c_str());
    info.dwProvType = provType_;
    info.dwFlags = 1;
    info.dwKeySpec = liveKey(key).dwordParam(39, 0);
    const CertStore store(L"MY");
    const CertContext context(certificate);
    const auto wrapper = Wrapper::instance();
    // The link to the container is set before the certificate is added, so that the copy made by
    // the store carries it.
    if (!wrapper->CertSetCertificateContextProperty(context.get(), 2, 0, &info))
        handleError();
    // A certificate that is already in the store counts as installed.
    if (!wrapper->CertAddCertificateContextToStore(store.get(), context.get(), 1, nullptr) &&
        wrapper->GetLastError() != CRYPT_E_EXISTS_CODE)
        handleError();
}

} // namespace capi
