#include "pki/pkcs10/Pkcs10.h"

#include <stdexcept>

#include "base/errors/Logger.h"
#include "pki/asn1/Tlv.h"
#include "pki/x509/Pem.h"
#include "pki/x509/X509Errors.h"

namespace {

constexpr std::size_t REQUEST_ELEMENTS = 3;
constexpr std::size_t INFO_ELEMENTS = 4;
constexpr std::size_t KEY_INFO_ELEMENTS = 2;
constexpr std::size_t SUBJECT_ITEM = 1;
constexpr std::size_t KEY_ITEM = 2;
constexpr std::size_t ATTRIBUTES_ITEM = 3;

void requireCount(const der::ItemList& items, std::size_t count)
{
    if (items.size() == count) return;
    qs::Logger("Pkcs10").error("Incorrect cert req number info");
    throw ParsePkcs10Error();
}

std::vector<ObjectIdentifier> oidsOf(const ByteVector& sequence, bool firstOfEach)
{
    std::vector<ObjectIdentifier> oids;
    for (const ByteVector& item : der::getSequense(sequence))
        oids.push_back(der::getObjectIdentifier(firstOfEach ? der::getSequense(item).front() : item));
    return oids;
}

void applyExtension(Extensions& out, const Extension& extension)
{
    if (extension.oid == KEY_USAGE_OID) {
        out.keyUsage = {der::getKeyUsage(extension.value), extension.critical};
    } else if (extension.oid == EXTENDED_KEY_USAGE_OID) {
        out.extendedKeyUsage = {oidsOf(extension.value, false), extension.critical};
    } else if (extension.oid == CERTIFICATE_POLICIES_OID) {
        out.certificatePolicy = {oidsOf(extension.value, true), extension.critical};
    } else if (extension.oid == BASIC_CONSTRAINTS_OID) {
        out.basicConstraints = {true, !der::getSequense(extension.value, true).empty(), extension.critical};
    } else if (extension.oid == SUBJECT_SIGN_TOOL_OID) {
        out.includeSubjSignTool = true;
        out.subjSignTool = der::parseString(extension.value);
    } else {
        out.customExtensions.push_back(extension);
    }
}

}  // namespace

ByteVector Pkcs10::Info::data() const
{
    return der::encode(der::ItemList{der::encode(version), SubjectDNParser(subject).encode(), der::encode(publicKeyInfo),
                                     der::encode(extensions)});
}

Pkcs10::Pkcs10(const ByteVector& request)
{
    const der::ItemList parts = der::getSequense(request);
    requireCount(parts, REQUEST_ELEMENTS);
    der::ItemList info = der::getSequense(parts[0]);
    requireCount(info, INFO_ELEMENTS);
    const AlgorithmId algorithm = findSignAlgorithmId(der::getSequense(parts[1]).front());
    signature_ = der::getBitString(parts[2]);
    signAlgorithmOid_ = algorithm.oid().toString();
    certRequestInfo_ = std::move(info);
}

Pkcs10::Pkcs10(const AlgorithmId& signAlgorithm, const ByteVector& certRequestInfo, const ByteVector& signature)
    : signAlgorithmOid_(signAlgorithm.oid().toString()), signature_(signature)
{
    certRequestInfo_ = der::getSequense(certRequestInfo);
    requireCount(certRequestInfo_, INFO_ELEMENTS);
}

SubjectDN Pkcs10::subject() const { return SubjectDNParser(SubjectDN{}).parse(certRequestInfo_.at(SUBJECT_ITEM)); }

Pkcs10::PublicKeyInfo Pkcs10::publicKeyInfo() const
{
    const der::ItemList keyInfo = der::getSequense(certRequestInfo_.at(KEY_ITEM));
    requireCount(keyInfo, KEY_INFO_ELEMENTS);
    const der::ItemList algorithmIdentifier = der::getSequense(keyInfo[0]);
    PublicKeyInfo result;
    result.algorithm = findSignAlgorithmId(algorithmIdentifier.front());
    const ByteVector keyBits = der::getBitString(keyInfo[1]);
    if (result.algorithm.isGost()) {
        result.paramSet = der::getObjectIdentifier(der::getSequense(algorithmIdentifier.back()).front());
        result.key = PublicKey(der::getOctetString(keyBits));
    } else if (result.algorithm.isRsa()) {
        const der::ItemList numbers = der::getSequense(keyBits);
        RsaPublicKey key;
        key.modulus = der::getBinaryInt(numbers.at(0));
        key.exponent = conv::binary_to_int(der::getBinaryInt(numbers.at(1)));
        result.key = PublicKey(key);
    } else {
        throw UnknownPublicKeyType();
    }
    return result;
}

Extensions Pkcs10::extensions() const
{
    const ByteVector attributes = Tlv(certRequestInfo_.at(ATTRIBUTES_ITEM)).value();
    if (attributes.empty()) return Extensions{};
    const der::ItemList items = der::readVector(attributes);
    const ByteVector wanted = der::encode(EXTENSION_REQUEST_OID);
    // Without an extension-request attribute the first attribute is read in its place.
    ByteVector attribute = items.front();
    for (const ByteVector& item : items) {
        if (der::getSequense(item).front() == wanted) {
            attribute = item;
            break;
        }
    }
    const der::ItemSet values = der::getSet(der::getSequense(attribute).back());
    Extensions result;
    for (const ByteVector& extension : der::getSequense(*values.begin())) applyExtension(result, der::getExtension(extension));
    return result;
}

ByteVector Pkcs10::certRequestInfo() const { return der::encode(certRequestInfo_); }

ByteVector Pkcs10::data() const
{
    const ByteVector algorithm = der::encode(der::ItemList{der::encode(ObjectIdentifier(signAlgorithmOid_)), der::encode()});
    return der::encode(der::ItemList{certRequestInfo(), algorithm, der::encode(signature_, 0)});
}

namespace der {

ByteVector encode(const Pkcs10::PublicKeyInfo& publicKeyInfo)
{
    return pkcs10::subjectKeyInfo(publicKeyInfo).derEncoding();
}

}  // namespace der

SubjectKeyInfo pkcs10::subjectKeyInfo(const Pkcs10::PublicKeyInfo& publicKeyInfo)
{
    SubjectKeyInfo keyInfo{publicKeyInfo.algorithm, publicKeyInfo.paramSet.toString(), {}, publicKeyInfo.key};
    if (!publicKeyInfo.algorithm.isRsa()) keyInfo.digestParamSet = getDigestAlgorithmParams(publicKeyInfo.algorithm);
    return keyInfo;
}

bool pkcs10::isPemFormat(const ByteVector& data)
{
    return pem::contains(data, BEGIN_CERTIFICATE_REQUEST) || pem::contains(data, BEGIN_NEW_CERTIFICATE_REQUEST);
}

ByteVector pkcs10::pem_to_der(const ByteVector& data)
{
    if (!isPemFormat(data)) throw std::invalid_argument(x509::localization().message("X509-001002"));
    if (pem::contains(data, BEGIN_CERTIFICATE_REQUEST))
        return pem::body(data, BEGIN_CERTIFICATE_REQUEST, END_CERTIFICATE_REQUEST.size());
    return pem::body(data, BEGIN_NEW_CERTIFICATE_REQUEST, END_NEW_CERTIFICATE_REQUEST.size());
}
