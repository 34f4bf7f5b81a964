/*
 * Rebuilds the key list from the private key objects on the token; the caller must already hold a
 * session. The label decides the path: a FAKTURA_LABEL key is matched with a certificate kept in
 * data objects, and any other key is first read as one with a metadata container, then, if that
 * throws, as a plain key described by its certificate or its own attributes. All paths end in
 * addKeyToList, which also receives the public value that ties the record to its own objects. A
 * failure on one key costs the list that key alone.
 */
#include "pkcs11/token/Pkcs11Token.h"

#include "base/l10n/Replace.h"
#include "base/text/Hex.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/token/KeyPairing.h"
#include "pkcs11/token/TokenObjects.h"
#include "provider/errors/ProviderErrors.h"
#include "pki/asn1/Der.h"
#include "pki/x509/CertOids.h"
#include "pki/x509/X509.h"
#include "provider/keys/MetaInfoContainer.h"

#include <optional>

namespace
{

// Values that are not longer than this are skipped, so the body cut off behind the prefix has at
// least one byte.
constexpr std::size_t FAKTURA_VALUE_PREFIX = 4;

// The first common name of a DER Name; empty when the bytes are no Name or carry none. Raw DER never
// becomes text: an alias travels in JSON and in the key record's single-byte encoding.
std::string commonNameOf(const ByteVector& name)
{
    try {
        const ByteVector wanted = der::encode(cert::COMMON_NAME_OID);
        // A Name is a sequence of sets, and each set holds attributes of the form (type, value).
        // Only the first member of each set is examined, and an empty set or an attribute with
        // fewer than two items is passed over.
        for (const ByteVector& rdn : der::getSequense(name)) {
            const der::ItemSet members = der::getSet(rdn);
            if (members.empty())
                continue;
            const der::ItemList attribute = der::getSequense(*members.begin());
            if (attribute.size() < 2)
                continue;
            if (attribute.front() == wanted)
                return der::parseString(attribute.back());
        }
    } catch (...) {
    }
    return {};
}

// Text up to its first zero byte, as the alias takes it.
std::string untilZero(const std::string& text)
{
    // Without a zero byte, find gives npos and substr returns the whole text; "Key\0\0" becomes
    // "Key".
    return text.substr(0, text.find('\0'));
}

} // namespace

void Pkcs11Token::updateKeysInfoImpl()
{
    clearKeysList();
    for (const CK_OBJECT_HANDLE object : token_objects::ofClass(helper(), CKO_PRIVATE_KEY)) {
        try {
            ByteVector id;
            try {
                id = helper().readAttribute(object, CKA_ID);
            } catch (const std::exception&) {
                // Every path below needs the id to pair the key with its other objects, so a key
                // whose id cannot be read is passed over.
                continue;
            }
            const std::string label = helper().readStringAttribute(object, CKA_LABEL);
            if (ByteVector(label.begin(), label.end()) == pkcs11::FAKTURA_LABEL) {
                addFakturaKey(object, id);
                continue;
            }
            try {
                // The fallback runs when no container can be had from the label or from the older
                // meta object. A record that cannot be read does not lead there, since the base
                // addKeyToList absorbs that exception itself.
                addPelmoKey(object, id);
            } catch (...) {
                addCommonKey(object, id, label);
            }
        } catch (...) {
            // one key that cannot be listed leaves the others listed
        }
    }
}

// Goes through the data objects labelled FAKTURA_LABEL until one holds a certificate whose public
// key equals that of this private key, then lists the key from that certificate. If none matches,
// the key stays out of the list.
void Pkcs11Token::addFakturaKey(CK_OBJECT_HANDLE object, const ByteVector& keyId)
{
    try {
        std::optional<PublicKey> keyValue;
        std::optional<ByteVector> publicValue;
        for (const CK_OBJECT_HANDLE data : token_objects::dataObjects(helper(), pkcs11::FAKTURA_LABEL)) {
            const ByteVector value = helper().readAttribute(data, CKA_VALUE);
            if (value.size() <= FAKTURA_VALUE_PREFIX)
                continue;
            const ByteVector body(value.begin() + FAKTURA_VALUE_PREFIX, value.end());
            const X509 certificate(keyId, der::encode(der::ItemList{body}));
            // The paired value is the same for every candidate, so it is read from the token once,
            // when the first usable data object turns up. If the pair cannot be told, the
            // exception ends the search.
            if (!keyValue) {
                publicValue = key_pairing::pairedPublicValue(helper(), object, keyId);
                keyValue = PublicKey(*publicValue);
            }
            if (certificate.publicKey(ENDIAN_0) == *keyValue) {
                addKeyByX509(certificate, *publicValue);
                return;
            }
        }
    } catch (...) {
        // an e-invoicing key without its certificate is not listed
    }
}

void Pkcs11Token::addPelmoKey(CK_OBJECT_HANDLE object, const ByteVector& keyId)
{
    std::optional<MetaInfoContainer> container;
    try {
        container.emplace(helper().readStringAttribute(object, CKA_LABEL), false);
    } catch (...) {
        // If this throws as well, the key has no container in either place, and the exception
        // sends updateKeysInfoImpl on to addCommonKey.
        container.emplace(convertKeyMetaInfo(object, keyId));
    }
    addKeyToList(keyId, container->payload(), container->hasPass(), true, X509(), listingTie(object, keyId));
}

MetaInfoContainer Pkcs11Token::convertKeyMetaInfo(CK_OBJECT_HANDLE object, const ByteVector& keyId)
{
    const CK_OBJECT_HANDLE meta = helper().metaObjectId(pkcs11::keyLabel(getKeyIdByCertId(keyId)), false);
    MetaInfoContainer container(helper().readAttribute(meta, CKA_VALUE), false);
    try {
        // After a successful write the next listing finds the container in the key's label and no
        // longer needs the meta object.
        helper().writeAttribute(object, container.base64(), CKA_LABEL);
    } catch (const std::exception&) {
        // the older form stays and is moved again at the next listing
    }
    return container;
}

void Pkcs11Token::addCommonKey(CK_OBJECT_HANDLE object, const ByteVector& keyId, const std::string& label)
{
    // A key without a public key object is not listed; one whose public key cannot be told among
    // several with its id is listed from its own attributes, untied, so that its use is refused.
    ByteVector publicValue;
    // Only AmbiguousKeyId is caught here. KeyNotFound passes on to updateKeysInfoImpl, whose outer
    // catch leaves the key out.
    try {
        publicValue = key_pairing::pairedPublicValue(helper(), object, keyId);
    } catch (const AmbiguousKeyId&) {
    }
    try {
        // The certificate is looked up by public value, not by id, so another key's certificate
        // under the same id is not taken. When there is no value or the lookup fails, the key's
        // own attributes are used below.
        if (!publicValue.empty()) {
            addKeyByX509(X509(keyId, helper().findCertificateByPublicKey(publicValue)), publicValue);
            return;
        }
    } catch (...) {
    }
    ByteVector subject;
    try {
        subject = helper().readAttribute(object, CKA_SUBJECT);
    } catch (...) {
    }
    const std::string commonName = untilZero(commonNameOf(subject));
    const std::string plainLabel = untilZero(label);
    const std::string hex = conv::bytes_to_hex(keyId);
    std::string alias = hex;
    // The common name of the subject is preferred, then the label, then the bare id. With id bytes
    // 01 02 and common name Test the alias is "Test (0102)"; the id keeps keys with equal names
    // apart.
    if (!commonName.empty())
        alias = qs::replace("%1 (%2)", commonName.c_str(), hex.c_str());
    else if (!plainLabel.empty())
        alias = qs::replace("%1 (%2)", plainLabel.c_str(), hex.c_str());
    // When this attribute cannot be read, the exception leaves addCommonKey and the key is not
    // listed.
    const std::string params =
        der::getObjectIdentifier(helper().readAttribute(object, CKA_GOSTR3410_PARAMS)).toString();
    const TokenKeyRecord record(alias, 0, 0, findSignAlgorithmIdByParamsId(params), params, getGost3410AlgParams(),
                                getKeyIdByCertId(keyId), cryptoType());
    addKeyToList(keyId, record.data(FORMAT_VERSION_1), false, false, X509(), publicValue);
}

void Pkcs11Token::addKeyByX509(const X509& certificate, const ByteVector& publicValue)
{
    const TokenKeyRecord record(certificate.subjectName(), 0, conv::binary_to_int(certificate.serial()),
                                certificate.signAlgorithm(), certificate.gost3410ParamsOid(), getGost3410AlgParams(),
                                getKeyIdByCertId(certificate.id()), cryptoType());
    addKeyToList(certificate.id(), record.data(FORMAT_VERSION_1), false, false, certificate, publicValue);
}

ByteVector Pkcs11Token::listingTie(CK_OBJECT_HANDLE privateKey, const ByteVector& keyId)
{
    // Unlike addCommonKey, this also absorbs KeyNotFound, so a key with a container is listed even
    // when it has no public key object.
    try {
        return key_pairing::pairedPublicValue(helper(), privateKey, keyId);
    } catch (...) {
        return {};
    }
}
