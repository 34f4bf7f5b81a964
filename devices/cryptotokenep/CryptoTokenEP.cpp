/*
 * Runs a JaCarta token over two channels, the applet's APDUs in the base class and a PKCS#11
 * session here. login opens that session, session() hands it to the other methods and logout drops
 * it. changePin, certificateList and signByCert open a TokenSession themselves, whereas signHash,
 * generateKeyPairImpl and deleteKeyImpl need a login already in force. The channels meet in the
 * key id: updateKeysInfoImpl writes it to objects that lack it, and signHash and deleteKeyImpl
 * find their objects by it.
 */
#include "devices/cryptotokenep/CryptoTokenEP.h"

#include "devices/token/TokenGuards.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/binding/Pkcs11.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <stdexcept>

namespace
{

constexpr PACKAGE CRYPTO_TOKEN_PACKAGE = 302;
const JaCartaAttribute CKA_ID_ATTRIBUTE{0x02, 0x01, 0x00, 0x00};

} // namespace

std::vector<std::string> jaCartaModulePaths()
{
    // The framework bundles are looked for under the frameworks root, never the working folder.
    const std::string root = jaCartaFrameworksRoot();
    return {pkcs11jcPKCS11(), root + "/jcPKCS11-2.framework/jcPKCS11-2", root + "/jcPKCS11.framework/jcPKCS11"};
}

std::shared_ptr<Pkcs11> pkcs11Wrapper()
{
    const std::vector<std::string> paths = jaCartaModulePaths();
    // Stops before the last path, which is tried outside the try block: if no place loads, its
    // Pkcs11LoadError reaches the caller. An error of another kind ends the search at once.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
        try {
            return Pkcs11::instance(paths[i], true);
        } catch (const Pkcs11LoadError&) {
            // The next place.
        }
    }
    return Pkcs11::instance(paths.back(), true);
}

CryptoTokenEP::CryptoTokenEP(std::string readerName) : JaCarta(std::move(readerName))
{
    // Called only for its check, as no result is kept: a card whose serial the module does not
    // show must fail here, before the object exists.
    pkcs11Wrapper()->findtSlot(id());
    setDeviceInfo({crypto_types::CRYPTO_TOKEN, "JACARTA_GOST", CRYPTO_TOKEN_PACKAGE});
}

CryptoTokenEP::~CryptoTokenEP() = default;

pkcs11::Helper& CryptoTokenEP::session() const
{
    if (!session_)
        throw std::logic_error("no PKCS#11 session");
    return *session_;
}

void CryptoTokenEP::login(std::wstring_view pin)
{
    connect();
    // A card without a PIN still gets a user session, opened with empty PIN bytes.
    const PinBytes bytes = hasPinCode() ? utf8PinBytes(pin) : PinBytes();
    try {
        session_ = std::make_shared<pkcs11::Helper>(pkcs11Wrapper(), id(), pkcs11::SessionMode::User, bytes);
    } catch (const pkcs11::Exception& error) {
        // Only a wrong PIN goes to handlePinError, which can report the tries left. If it returns,
        // or the code is a different one, the module's own exception is passed on.
        if (error.code() == CKR_PIN_INCORRECT)
            handlePinError();
        throw;
    }
}

void CryptoTokenEP::logout() noexcept
{
    disconnect();
    // From here until the next login session() throws std::logic_error.
    session_.reset();
}

void CryptoTokenEP::changePin(std::wstring_view pin)
{
    TokenSession login(this);
    const SecretWString cached = getCachedPin();
    session().changePin(utf8PinBytes(cached), utf8PinBytes(pin));
    // Reached only when the module has accepted the change. After a failure the cache keeps the
    // old PIN, which is still the valid one.
    setCachedPin(pin);
}

ByteVector CryptoTokenEP::importUserCertificate(const KeyRecord&, const ByteVector&)
{
    throw FunctionNotImplemented();
}

void CryptoTokenEP::deleteUserCertificate(const KeyRecord&)
{
    throw FunctionNotImplemented();
}

void CryptoTokenEP::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void CryptoTokenEP::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

std::vector<X509> CryptoTokenEP::certificateList(CertType type)
{
    TokenSession login(this);
    return session().certificateList(type);
}

CK_MECHANISM_TYPE CryptoTokenEP::signAlgorithm(const AlgorithmId& signAlgorithm) const
{
    if (isGost34102001(signAlgorithm))
        return CKM_GOSTR3410;
    throw UnsupportedAlgorithm(signAlgorithm.name());
}

// Gives one message for each attribute set, with hashes[i], attributes[i] and messages[i]
// belonging together. endian chooses both the hash parameter set and the message format, so the
// two always match. Hashing is finished before the token session opens.
std::vector<Pkcs7> CryptoTokenEP::signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                             bool endian)
{
    const AlgorithmId digestAlgorithm = getDigestAlgorithm(certificate.signAlgorithm());
    std::vector<ByteVector> hashes;
    hashes.reserve(attributes.size());
    // The module takes a hash in the order the digest gives it, as signHash hands it over: a hash in the
    // software core's reversed order would be signed as another number.
    for (const pkcs9::Attributes& set : attributes)
        hashes.push_back(digest(set.derEncoding(), digestAlgorithm, ENDIAN_0, gost3411::paramSet(endian)));
    TokenSession login(this);
    const CK_OBJECT_HANDLE key = session().findPrivateKey(certificate);
    const CK_MECHANISM_TYPE mechanism = signAlgorithm(certificate.signAlgorithm());
    const pkcs7::Format format = endian ? pkcs7::BANK : pkcs7::STANDARD;
    std::vector<Pkcs7> messages;
    messages.reserve(attributes.size());
    for (std::size_t i = 0; i < attributes.size(); ++i)
        messages.emplace_back(certificate, session().sign(key, hashes[i], mechanism), attributes[i], format);
    return messages;
}

ByteVector CryptoTokenEP::signHash(const KeyRecord& key, const ByteVector& hash, const AlgorithmId& algorithm)
{
    // The hash comes in the opposite byte order to the one the module takes: 01 02 03 is passed on
    // as 03 02 01.
    ByteVector reversed(hash.rbegin(), hash.rend());
    const CK_OBJECT_HANDLE object =
        session().findKeyObject(getCertIdByKeyId(static_cast<std::uint8_t>(key.id())), pkcs11::PRIVATE_KEY_VALUE);
    return session().sign(object, reversed, signAlgorithm(algorithm));
}

void CryptoTokenEP::updateKeysInfoImpl()
{
    JaCarta::updateKeysInfoImpl();
    // The module finds the key objects by CKA_ID; keys made over APDUs get it once.
    for (const auto& [alias, key] : getKeys()) {
        const auto k = static_cast<std::uint8_t>(key->id());
        const ByteVector id = getCertIdByKeyId(k);
        // A key consists of objects k and k + 1, and both carry the id made from k: for key 3,
        // objects 3 and 4 get 00 03. An id already present is left alone.
        for (const std::uint8_t object : {k, static_cast<std::uint8_t>(k + 1)}) {
            if (readAttribute(object, CKA_ID_ATTRIBUTE, true).empty())
                writeAttribute(object, CKA_ID_ATTRIBUTE, id);
        }
    }
}

std::uint8_t CryptoTokenEP::generateKeyPairImpl(std::uint8_t keyId, std::string_view paramSetOid)
{
    // Comes first so that a refused parameter set leaves nothing created on the token.
    checkGost3410Params(GOST_R_3410_2001, paramSetOid);
    session().generateKeyPair(getCertIdByKeyId(keyId), GOST_R_3410_2001, ObjectIdentifier(std::string(paramSetOid)),
                              false);
    // Returned as received and not read back from the token, so the caller has to pass the number
    // that the new objects will really get.
    return keyId;
}

void CryptoTokenEP::deleteKeyImpl(std::uint8_t keyId)
{
    const ByteVector id = getCertIdByKeyId(keyId);
    for (const ByteVector* objectClass : {&pkcs11::PUBLIC_KEY_VALUE, &pkcs11::PRIVATE_KEY_VALUE}) {
        try {
            // Each half is looked up and deleted on its own, so a key that has lost one object can
            // still be removed. Errors other than KeyNotFound end the deletion.
            session().deleteObject(session().findKeyObject(id, *objectClass));
        } catch (const KeyNotFound&) {
            // Already gone.
        }
    }
    try {
        session().deleteMetaInfo(pkcs11::keyLabel(keyId), false);
    } catch (...) {
        // The meta object is optional.
    }
}
