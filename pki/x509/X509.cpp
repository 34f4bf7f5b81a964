#include "pki/x509/X509.h"

#include "pki/asn1/Tlv.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/CertOids.h"
#include "pki/x509/X509Errors.h"

namespace {

constexpr std::size_t TBS_ELEMENTS_V1 = 6;
constexpr std::size_t TBS_ELEMENTS_WITH_EXTENSIONS = 8;

// The first commonName of a Name; inside a multi-valued RDN only the member that sorts first counts.
std::string fieldValueByObjId(const ByteVector& name, const ObjectIdentifier& oid)
{
    const ByteVector wanted = der::encode(oid);
    for (const ByteVector& rdn : der::getSequense(name)) {
        const der::ItemSet members = der::getSet(rdn);
        const der::ItemList attribute = der::getSequense(*members.begin());
        if (attribute.front() == wanted) return der::parseString(attribute.back());
    }
    throw X509ParseError();
}

std::string nameOrEmpty(const X509& cert, ByteVector (X509::*name)() const)
{
    try {
        return fieldValueByObjId((cert.*name)(), cert::COMMON_NAME_OID);
    } catch (...) {
        return {};
    }
}

}  // namespace

const ByteVector X509::DEFAULT_CERT_ID{0x00};

X509::X509(const ByteVector& der) : X509(DEFAULT_CERT_ID, der) {}

X509::X509(const ByteVector& id, const ByteVector& der) : id_(id), data_(der) { settleVersion(); }

X509::X509(const ByteVector& id, const ByteVector& tbsDer, const ObjectIdentifier& signAlgorithm,
           const ByteVector& signatureValue)
    : id_(id)
{
    ByteVector content = tbsDer;
    const ByteVector algorithm = der::encode(der::ItemList{der::encode(signAlgorithm)});
    content.insert(content.end(), algorithm.begin(), algorithm.end());
    content.insert(content.end(), signatureValue.begin(), signatureValue.end());
    data_ = Tlv(der::TAG_SEQUENCE, content).data();
    settleVersion();
}

X509::X509(const ByteVector& id, const TbsCertificate& tbs, const ObjectIdentifier& signAlgorithm,
           const ByteVector& signatureValue)
    : X509(id, tbs.derEncoding(), signAlgorithm, signatureValue)
{
}

X509::X509(const ByteVector& id, const TbsCertificate& tbs, const ByteVector& signatureValue)
    : X509(id, tbs.derEncoding(), tbs.algorithm().oid(), signatureValue)
{
}

void X509::settleVersion()
{
    try {
        const der::ItemList elements = tbsCertInfo();
        if (elements.size() == TBS_ELEMENTS_V1) {
            version_ = 0;
        } else if (elements.size() == TBS_ELEMENTS_WITH_EXTENSIONS) {
            const Tlv inner(Tlv(elements.front()).value());
            version_ = static_cast<std::uint8_t>(conv::binary_to_int(inner.value()) & 0xFF);
        } else {
            throw X509ParseError();
        }
    } catch (...) {
        version_ = 2;  // not determined: read as a version 3 layout
    }
}

ByteVector X509::version() const { return conv::int_to_binary(version_); }

der::ItemList X509::certInfo() const
{
    der::ItemList elements = der::getSequense(data_);
    if (elements.size() < 2) throw X509ParseError();
    return elements;
}

ByteVector X509::tbsCertificate() const { return certInfo().front(); }

der::ItemList X509::tbsCertInfo() const
{
    der::ItemList elements = der::getSequense(tbsCertificate());
    if (elements.size() < TBS_ELEMENTS_V1) throw X509ParseError();
    return elements;
}

std::size_t X509::tbsPos(TbsCertificate::TbsFieldType field) const
{
    const std::size_t position = field;
    return (version_ == 0 && field != TbsCertificate::VERSION) ? position - 1 : position;
}

ByteVector X509::tbsField(TbsCertificate::TbsFieldType field) const { return tbsCertInfo().at(tbsPos(field)); }

ByteVector X509::serial() const
{
    try {
        return der::getBinaryInt(tbsField(TbsCertificate::SERIAL_NUMBER));
    } catch (...) {
        return {};
    }
}

AlgorithmId X509::algorithm() const
{
    try {
        return findSignAlgorithmId(der::getSequense(tbsField(TbsCertificate::SIGNATURE)).front());
    } catch (...) {
        return {};
    }
}

ByteVector X509::issuer() const { return tbsField(TbsCertificate::ISSUER); }

ByteVector X509::subject() const { return tbsField(TbsCertificate::SUBJECT); }

std::string X509::issuerName() const { return nameOrEmpty(*this, &X509::issuer); }

std::string X509::subjectName() const { return nameOrEmpty(*this, &X509::subject); }

der::ItemList X509::keyInfo() const { return der::getSequense(tbsField(TbsCertificate::SUBJECT_PUBLIC_KEY_INFO)); }

AlgorithmId X509::signAlgorithm() const
{
    return findSignAlgorithmId(der::getSequense(keyInfo().at(0)).at(0));
}

std::string X509::gost3410ParamsOid() const
{
    const ByteVector parameters = der::getSequense(keyInfo().at(0)).back();
    const Tlv item(parameters);
    if (item.tag() == der::TAG_SEQUENCE) return der::getObjectIdentifier(der::getSequense(parameters).at(0)).toString();
    if (item.tag() == der::TAG_NULL) return {};
    return der::getObjectIdentifier(parameters).toString();
}

std::string X509::gost3410ParamsName() const { return gost3410ParamName(signAlgorithm(), gost3410ParamsOid()); }

PublicKey X509::publicKey(Endian endian) const
{
    const AlgorithmId algorithm = signAlgorithm();
    if (algorithm.isGost()) return PublicKey(gostPublicKey(endian));
    if (algorithm.isRsa()) return PublicKey(rsaPublicKey());
    throw UnknownAlgorithm();
}

ByteVector X509::gostPublicKey(Endian endian) const
{
    const ByteVector bits = der::getBitString(keyInfo().at(1));
    const Tlv first(bits);
    const ByteVector key = first.tag() == der::TAG_SEQUENCE ? der::readVector(first.value()).front() : first.value();
    return endian == ENDIAN_1 ? reverseHalves(key) : key;
}

RsaPublicKey X509::rsaPublicKey() const
{
    const der::ItemList numbers = der::getSequense(der::getBitString(keyInfo().at(1)));
    RsaPublicKey key;
    key.modulus = Tlv(numbers.at(0)).value();
    key.exponent = conv::binary_to_int(der::getBinaryInt(numbers.at(1)));
    return key;
}

ValidityPeriod X509::validityPeriod() const
{
    const der::ItemList times = der::getSequense(tbsField(TbsCertificate::VALIDITY));
    const ByteVector notBefore = Tlv(times.front()).value();
    const ByteVector notAfter = Tlv(times.back()).value();
    return ValidityPeriod{Asn1Time(std::string(notBefore.begin(), notBefore.end())),
                          Asn1Time(std::string(notAfter.begin(), notAfter.end()))};
}

ByteVector X509::signature() const { return der::getBitString(certInfo().back()); }

ByteVector getCertIdByKeyId(std::uint8_t keyId) { return {0x00, keyId}; }

std::uint8_t getKeyIdByCertId(const ByteVector& certId)
{
    if (certId.empty()) return 0;
    if (certId.size() == 1) return certId.front();
    return static_cast<std::uint8_t>(conv::binary_to_int(certId) & 0xFF);
}
