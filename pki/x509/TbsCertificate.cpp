#include "pki/x509/TbsCertificate.h"

#include "crypto/sha/Sha.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/x509/CertOids.h"

namespace {

constexpr std::uint8_t TAG_EXTENSIONS = 0xA3;
constexpr std::uint8_t VERSION_WITH_EXTENSIONS = 2;
constexpr std::uint8_t VERSION_WITHOUT_EXTENSIONS = 0;
constexpr std::size_t REQUEST_ATTRIBUTES_ITEM = 3;

ByteVector rdn(const ObjectIdentifier& type, const std::string& text)
{
    return der::encode(der::ItemSet{der::encode(der::ItemList{der::encode(type), der::encode(std::string_view(text))})});
}

// The request's extensions as Extension encodings, re-read from the attributes field their encoder
// writes; a request without extensions gives none.
der::ItemList requestExtensions(const Extensions& extensions)
{
    try {
        const der::ItemList attribute = der::readVector(Tlv(der::encode(extensions)).value());
        const der::ItemList parts = der::getSequense(attribute.front());
        if (parts.size() < 2) throw Asn1DecodingError();
        return der::getSequense(*der::getSet(parts[1]).begin());
    } catch (const Asn1DecodingError&) {
        return {};
    }
}

bool hasEmptyExtensionRequest(const Pkcs10& request)
{
    try {
        const ByteVector attributes = Tlv(der::getSequense(request.certRequestInfo()).at(REQUEST_ATTRIBUTES_ITEM)).value();
        const ByteVector wanted = der::encode(EXTENSION_REQUEST_OID);
        for (const ByteVector& attribute : der::readVector(attributes)) {
            const der::ItemList parts = der::getSequense(attribute);
            if (parts.front() == wanted) return *der::getSet(parts.back()).begin() == ByteVector{0x30, 0x00};
        }
    } catch (const std::exception&) {
    }
    return false;
}

// The request's reader refuses an empty extension list, which is what the system itself writes for a
// request with nothing set; such a request is taken as one without extensions.
Extensions extensionsOf(const Pkcs10& request)
{
    try {
        return request.extensions();
    } catch (const Asn1DecodingError&) {
        if (hasEmptyExtensionRequest(request)) return Extensions{};
        throw;
    }
}

ByteVector keyIdentifier(const PublicKey& key)
{
    return sha1(key.isGost() ? key.gostKey() : key.derEncoding());
}

}  // namespace

TbsCertificate::TbsCertificate(const ByteVector& request, const ByteVector& serialNumber,
                               const ValidityPeriod& validity)
    : version_(VERSION_WITH_EXTENSIONS), serialNumber_(serialNumber), validity_(validity)
{
    const Pkcs10 pkcs10(request);
    const SubjectDN subject = pkcs10.subject();
    const Pkcs10::PublicKeyInfo keyInfo = pkcs10.publicKeyInfo();
    algorithm_ = findSignAlgorithmId(ObjectIdentifier(pkcs10.signAlgorithmOid()));

    issuer_ = IssuerInfo{subject.country, subject.locality, subject.commonName, subject.commonName};
    subject_ = SubjectInfo{subject.locality, subject.stateOrProvince, subject.country,
                           subject.givenName, subject.surname, subject.commonName};
    subjectKey_ = pkcs10::subjectKeyInfo(keyInfo);

    der::ItemList list = requestExtensions(extensionsOf(pkcs10));
    const ByteVector identifier = der::encode(der::encode(keyIdentifier(keyInfo.key)));
    list.push_back(der::encode(der::ItemList{der::encode(cert::SUBJECT_KEY_IDENTIFIER), identifier}));
    extensions_ = Tlv(TAG_EXTENSIONS, der::encode(list)).data();
}

TbsCertificate::TbsCertificate(const ByteVector& serialNumber, const ValidityPeriod& validity,
                               const AlgorithmId& algorithm, const IssuerInfo& issuer, const SubjectInfo& subject,
                               const SubjectKeyInfo& subjectKey, const ByteVector& extensions)
    : version_(extensions.empty() ? VERSION_WITHOUT_EXTENSIONS : VERSION_WITH_EXTENSIONS),
      serialNumber_(serialNumber),
      validity_(validity),
      algorithm_(algorithm),
      issuer_(issuer),
      subject_(subject),
      subjectKey_(subjectKey),
      extensions_(extensions)
{
}

ByteVector TbsCertificate::derEncoding() const
{
    const ByteVector version = Tlv(der::TAG_CONTEXT_0, der::encode(std::uint64_t{2})).data();
    const ByteVector issuer = der::encode(der::ItemList{
        rdn(cert::COUNTRY_NAME_OID, issuer_.countryName), rdn(cert::LOCALITY_NAME_OID, issuer_.localityName),
        rdn(cert::ORGANIZATION_NAME_OID, issuer_.organizationName), rdn(cert::COMMON_NAME_OID, issuer_.commonName)});
    const ByteVector subject = der::encode(der::ItemList{
        rdn(cert::LOCALITY_NAME_OID, subject_.localityName),
        rdn(cert::STATE_OR_PROVINCE_NAME_OID, subject_.stateOrProvinceName),
        rdn(cert::COUNTRY_NAME_OID, subject_.countryName), rdn(cert::GIVENNAME_OID, subject_.givenName),
        rdn(cert::SURNAME_OID, subject_.surname), rdn(cert::COMMON_NAME_OID, subject_.commonName)});
    der::ItemList items{
        version,
        der::encodeBinaryInt(serialNumber_),
        der::encode(der::ItemList{der::encode(algorithm_.oid())}),
        issuer,
        der::encode(der::ItemList{validity_.notBefore.derEncoding(), validity_.notAfter.derEncoding()}),
        subject,
        subjectKey_.derEncoding(),
    };
    if (!extensions_.empty()) items.push_back(extensions_);
    return der::encode(items);
}

ByteVector TbsCertificate::getSubjectKeyIdentyfier() const
{
    const Tlv field(extensions_);
    if (field.valueRef().empty()) return {};
    for (const ByteVector& extension : der::getSequense(field.value(), true)) {
        const der::ItemList parts = der::getSequense(extension);
        if (der::getObjectIdentifier(parts.front()) != cert::SUBJECT_KEY_IDENTIFIER) continue;
        return der::getOctetString(der::getOctetString(parts.at(1)));
    }
    return {};
}
