#include "pki/cms/Pkcs9Attributes.h"

#include <stdexcept>

#include "base/system/Random.h"
#include "pki/asn1/Asn1Time.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/x509/X509Errors.h"

namespace pkcs9 {

namespace {

constexpr std::uint8_t TAG_DIRECTORY_NAME = 0xA4;
constexpr std::uint32_t CONTENT_IDENTIFIER_RANDOM_BYTES = 16;

std::string attributeText(const char* key, const ObjectIdentifier& oid)
{
    return pkcs::localization().message(key, oid.toString().c_str());
}

}  // namespace

NoAttribute::NoAttribute(const ObjectIdentifier& oid) : message_(attributeText("PKCS-004002", oid)) {}

SingleValuedException::SingleValuedException(const ObjectIdentifier& oid)
    : message_(attributeText("PKCS-004001", oid))
{
}

Attributes::Attributes(const ByteVector& der)
{
    for (const ByteVector& attribute : der::readVector(der, true)) {
        const der::ItemList elements = der::getSequense(attribute, true);
        if (elements.size() != 2) throw IncorrectPKCS9Attribute();
        der::ItemSet values = der::getSet(elements[1]);
        attributes_[der::getObjectIdentifier(elements[0])] = std::move(values);
    }
}

der::ItemSet Attributes::getValues(const ObjectIdentifier& oid) const
{
    const auto found = attributes_.find(oid);
    return found == attributes_.end() ? der::ItemSet{} : found->second;
}

ByteVector Attributes::getSingleValue(const ObjectIdentifier& oid) const
{
    const auto found = attributes_.find(oid);
    if (found == attributes_.end() || found->second.empty()) throw NoAttribute(oid);
    if (found->second.size() > 1) throw SingleValuedException(oid);
    return *found->second.begin();
}

ByteVector Attributes::derEncoding() const
{
    der::ItemSet encoded;
    for (const auto& [oid, values] : attributes_)
        encoded.insert(der::encode(der::ItemList{der::encode(oid), der::encode(values)}));
    return der::encode(encoded);
}

EssCertIdV2::EssCertIdV2(const ByteVector& der)
{
    const der::ItemList certs = der::getSequense(der::getSequense(der).at(0));
    const der::ItemList id = der::getSequense(certs.at(0));
    // DER leaves the hash algorithm out when it is the default, SHA-256: the certificate hash then
    // comes first.
    const bool defaultHash = Tlv(id.at(0)).tag() == der::TAG_OCTET_STRING;
    const std::size_t hashAt = defaultHash ? 0 : 1;
    if (defaultHash) {
        hashAlgorithm = SHA256;
    } else {
        const der::ItemList algorithm = der::getSequense(id.at(0));
        try {
            hashAlgorithm = findDigestAlgorithmId(der::encode(der::ItemList{algorithm.at(0), der::encode()}));
        } catch (const UnknownAlgorithm&) {
            // an unknown hash leaves the algorithm empty; the hash itself is still kept
        }
    }
    if (id.size() <= hashAt) throw std::out_of_range("ESSCertIDv2 without a certificate hash");
    certHash = der::getOctetString(id[hashAt]);
    if (id.size() > hashAt + 1) issuerSerial = der::getSequense(id[hashAt + 1], true);
}

ByteVector EssCertIdV2::derEncoding() const
{
    const ByteVector id = der::encode(der::ItemList{der::encode(der::ItemList{der::encode(hashAlgorithm.oid())}),
                                                    der::encode(certHash), der::encode(issuerSerial)});
    return der::encode(der::ItemList{der::encode(der::ItemList{id})});
}

Attributes generateSignedAttributes(const ByteVector& messageDigest, const Attributes& attributes, bool addSigningTime,
                                    const EssCertIdV2& signingCertificate, const ByteVector& contentIdentifierValue,
                                    const der::ItemSet& contentReferences)
{
    if (attributes.contains(oid::CONTENT_TYPE) || attributes.contains(oid::MESSAGE_DIGEST))
        throw IncorrectPKCS9Attribute();
    Attributes out = attributes;
    out.insert(oid::CONTENT_TYPE, der::encode(oid::DATA));
    out.insert(oid::MESSAGE_DIGEST, der::encode(messageDigest));
    if (addSigningTime && !out.contains(oid::SIGNING_TIME))
        out.insert(oid::SIGNING_TIME, der::ItemSet{Asn1Time().derEncoding()});
    if (!signingCertificate.certHash.empty() && !out.contains(oid::SIGNING_CERTIFICATE_V2))
        out.insert(oid::SIGNING_CERTIFICATE_V2, der::ItemSet{signingCertificate.derEncoding()});
    if (!contentIdentifierValue.empty() && !out.contains(oid::CONTENT_IDENTIFIER))
        out.insert(oid::CONTENT_IDENTIFIER, der::ItemSet{der::encode(contentIdentifierValue)});
    if (!contentReferences.empty()) out.insert(oid::CONTENT_REFERENCE, contentReferences);
    return out;
}

EssCertIdV2 signingCertificateV2(const X509& certificate, const ByteVector& certificateHash)
{
    const ByteVector generalNames =
        der::encode(der::ItemList{Tlv(TAG_DIRECTORY_NAME, certificate.issuer()).data()});
    return EssCertIdV2(getDigestAlgorithm(certificate.algorithm()), certificateHash,
                       der::ItemList{generalNames, der::encodeBinaryInt(certificate.serial())});
}

ByteVector contentIdentifier(const ByteVector& prefix)
{
    ByteVector out = prefix;
    const ByteVector time = Asn1Time(Asn1Time::GENERALIZED_TIME).derEncoding();
    const ByteVector random = qs::getRandomBytes(CONTENT_IDENTIFIER_RANDOM_BYTES);
    out.insert(out.end(), time.begin(), time.end());
    out.insert(out.end(), random.begin(), random.end());
    return out;
}

}  // namespace pkcs9
