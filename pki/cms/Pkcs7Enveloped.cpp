#include "pki/cms/Pkcs7Enveloped.h"

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/x509/X509Errors.h"

namespace {

constexpr std::uint64_t VERSION_0 = 0;
constexpr std::size_t RECIPIENT_INFO_ELEMENTS = 4;
constexpr std::size_t ENVELOPED_DATA_ELEMENTS = 3;

const std::vector<AlgorithmId>& contentEncryptionAlgorithms()
{
    static const std::vector<AlgorithmId> algorithms{GOST_28147, GOST_R3412_2015_M, GOST_R3412_2015_K};
    return algorithms;
}

// The TLV items of an item's value, at least `count` of them.
der::ItemList valueItems(const ByteVector& item, std::size_t count)
{
    der::ItemList items = der::readVector(Tlv(item).value(), true);
    if (items.size() < count) throw Asn1DecodingError();
    return items;
}

AlgorithmId contentEncryptionAlgorithm(const ObjectIdentifier& oid)
{
    for (const AlgorithmId& algorithm : contentEncryptionAlgorithms())
        if (algorithm.oid() == oid) return algorithm;
    throw UnsupportedAlgorithm(oid.toString());
}

}  // namespace

RecipientInfo::RecipientInfo(const ByteVector& serial, const ByteVector& issuer, const EncryptionInfo& encryptionInfo,
                             const SubjectKeyInfo& keyInfo)
    : serial_(serial),
      issuer_(issuer),
      encryptionInfo_(encryptionInfo),
      keyInfo_(keyInfo),
      ephemeralKeyAlgorithm_(keyInfo.derEncodingAlgInfo())
{
}

RecipientInfo::RecipientInfo(const ByteVector& der)
{
    const der::ItemList elements = der::getSequense(der, true);
    if (elements.size() < RECIPIENT_INFO_ELEMENTS || conv::binary_to_int(der::getBinaryInt(elements[0])) != VERSION_0)
        ParseCmsContainerError::raise("PKCS-003002");

    const der::ItemList issuerAndSerial = der::getSequense(elements[1], true);
    if (issuerAndSerial.size() < 2) ParseCmsContainerError::raise("PKCS-003001");
    issuer_ = issuerAndSerial[0];
    serial_ = der::getBinaryInt(issuerAndSerial[1]);

    const der::ItemList keyAlgorithm = der::getSequense(elements[2]);
    keyInfo_.algorithm = findSignAlgorithmId(der::getObjectIdentifier(keyAlgorithm[0]));
    if (keyAlgorithm.size() > 1) {
        // The digest parameter set is optional: keys on the TC26 curves name their curve alone.
        const der::ItemList params = der::getSequense(keyAlgorithm[1], true);
        if (!params.empty()) keyInfo_.paramSet = der::getObjectIdentifier(params[0]).toString();
        if (params.size() >= 2) keyInfo_.digestParamSet = der::getObjectIdentifier(params[1]).toString();
    }

    const der::ItemList transport = der::getSequense(der::getOctetString(elements[3]), true);
    if (transport.size() < 2) throw Asn1DecodingError();
    const der::ItemList encryptedKey = der::getSequense(transport[0], true);
    if (encryptedKey.size() < 2) throw Asn1DecodingError();
    encryptionInfo_.encryptedKey = der::getOctetString(encryptedKey[0]);
    encryptionInfo_.macKey = der::getOctetString(encryptedKey[1]);

    const der::ItemList parameters = valueItems(transport[1], 3);
    encryptionInfo_.encryptionParamSet = der::getObjectIdentifier(parameters[0]);
    encryptionInfo_.ukm = der::getOctetString(parameters[2]);
    const der::ItemList ephemeralKey = valueItems(parameters[1], 2);
    ephemeralKeyAlgorithm_ = ephemeralKey[0];
    keyInfo_.key = PublicKey(der::getOctetString(der::getBitString(ephemeralKey[1])));
}

ByteVector RecipientInfo::derEncoding() const
{
    const ByteVector encryptedKey =
        der::encode(der::ItemList{der::encode(encryptionInfo_.encryptedKey), der::encode(encryptionInfo_.macKey)});
    const ByteVector parameters = der::encodeExplicit(
        der::encode(der::ItemList{der::encode(encryptionInfo_.encryptionParamSet),
                                  der::encodeExplicit(der::encode(der::ItemList{ephemeralKeyAlgorithm_,
                                                                                keyInfo_.key.derEncoding()})),
                                  der::encode(encryptionInfo_.ukm)}));
    const ByteVector transport = der::encode(der::ItemList{encryptedKey, parameters});
    return der::encode(der::ItemList{
        der::encode(VERSION_0), der::encode(der::ItemList{issuer_, der::encodeBinaryInt(serial_)}),
        keyInfo_.derEncodingAlgInfo(), der::encode(transport)});
}

Pkcs7Enveloped::Pkcs7Enveloped(const ByteVector& encryptedContent, const AlgorithmId& algorithm, const ByteVector& iv,
                               const ObjectIdentifier& paramSet, const std::vector<RecipientInfo>& recipients)
    : encryptedContent_(encryptedContent), algorithm_(algorithm), iv_(iv), paramSet_(paramSet), recipients_(recipients)
{
}

Pkcs7Enveloped::Pkcs7Enveloped(const ByteVector& der)
{
    der::ItemList elements = der::getSequense(der);
    if (elements.size() >= 2 && elements[0] == der::encode(pkcs9::oid::ENVELOPED_DATA))
        elements = der::getSequense(Tlv(elements[1]).value());
    if (elements.size() < ENVELOPED_DATA_ELEMENTS) ParseCmsContainerError::raise("PKCS-001003");

    // Any other version carries originator information at index 1.
    const bool version0 = conv::binary_to_int(der::getBinaryInt(elements[0])) == VERSION_0;
    const std::size_t recipientsAt = version0 ? 1 : 2;
    if (recipientsAt + 1 >= elements.size()) ParseCmsContainerError::raise("PKCS-001003");

    for (const ByteVector& recipient : der::getSet(elements[recipientsAt])) recipients_.emplace_back(recipient);

    const der::ItemList contentInfo = der::getSequense(elements[recipientsAt + 1]);
    if (contentInfo.size() < 2) ParseCmsContainerError::raise("PKCS-001003");
    const der::ItemList algorithm = der::getSequense(contentInfo[1]);
    algorithm_ = contentEncryptionAlgorithm(der::getObjectIdentifier(algorithm[0]));
    if (algorithm.size() > 1) {
        const der::ItemList params = der::getSequense(algorithm[1], true);
        if (!params.empty()) iv_ = der::getOctetString(params[0]);
        if (params.size() >= 2) paramSet_ = der::getObjectIdentifier(params[1]);
    }
    if (contentInfo.size() == 3) encryptedContent_ = Tlv(contentInfo[2]).value();
}

ByteVector Pkcs7Enveloped::derEncoding() const
{
    der::ItemSet recipients;
    for (const RecipientInfo& recipient : recipients_) recipients.insert(recipient.derEncoding());
    der::ItemList contentInfo{
        der::encode(pkcs9::oid::DATA),
        der::encode(der::ItemList{der::encode(algorithm_.oid()),
                                  der::encode(der::ItemList{der::encode(iv_), der::encode(paramSet_)})})};
    if (!encryptedContent_.empty()) contentInfo.push_back(der::encodeImplicit(der::encode(encryptedContent_)));
    const ByteVector envelopedData =
        der::encode(der::ItemList{der::encode(VERSION_0), der::encode(recipients), der::encode(contentInfo)});
    return der::encode(der::ItemList{der::encode(pkcs9::oid::ENVELOPED_DATA),
                                     der::encodeExplicit(der::encode(der::ItemList{envelopedData}))});
}
