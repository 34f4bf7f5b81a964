#include "provider/facade/CryptoProviderRU.h"

#include "base/system/BetweenItems.h"
#include "devices/hardware/DeviceKeySigner.h"
#include "devices/hardware/HardwareDevice.h"
#include "pki/asn1/Der.h"
#include "pki/xmldsig/XmlSignature.h"
#include "provider/engines/DigestEngine.h"
#include "provider/engines/VerifySignEngine.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/signing/CmsSigning.h"
#include "provider/signing/XmlCanonical.h"

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

namespace
{

// The signer id that content identifiers start with: the certificate's serial, else the key's external id.
ByteVector signerId(const X509& certificate, std::uint64_t externalId)
{
    return certificate.empty() ? conv::int_to_binary(externalId) : certificate.serial();
}

// The XML-signature layer raises its own class under the same key; callers see the provider's.
template <class Call> auto mappingXmlErrors(Call&& call)
{
    try {
        return call();
    } catch (const xmldsig::XMLParseError&) {
        throw XMLParseError();
    }
}

// Each reference's digest over the bytes it covers, hashed by the store. References that cover the same
// part of the document with the same digest are hashed once, so that many of them cost no more than one.
// Between two hashings the request process may serve other sites.
std::vector<ByteVector> referenceDigests(KeyStore& store, const xmldsig::SignedInfo& signedInfo,
                                         const xmldsig::SignatureRequisites& requisites)
{
    // A signature whose references do not each cover located bytes cannot be hashed reference by reference.
    if (requisites.referencedData.size() != signedInfo.references.size())
        throw XMLParseError();
    std::map<std::tuple<const char*, std::size_t, std::string>, ByteVector> hashed;
    std::vector<ByteVector> digests;
    for (std::size_t i = 0; i < signedInfo.references.size(); ++i) {
        const std::string_view part = requisites.referencedData[i].view();
        const AlgorithmId& method = signedInfo.references[i].digestMethod;
        auto found = hashed.find({part.data(), part.size(), method.oid().toString()});
        if (found == hashed.end()) {
            if (!hashed.empty())
                between_items::yield();
            const ByteVector digest = store.digest(requisites.referencedData[i].bytes(), method, ENDIAN_0,
                                                   gost3411::paramSet(false));
            found = hashed.emplace(std::make_tuple(part.data(), part.size(), method.oid().toString()), digest).first;
        }
        digests.push_back(found->second);
    }
    return digests;
}

// Whether each Reference covers the same bytes in both lists; a part that many References share is
// compared once.
bool sameReferencedBytes(const std::vector<xmldsig::ReferencedBytes>& left,
                         const std::vector<xmldsig::ReferencedBytes>& right)
{
    if (left.size() != right.size())
        return false;
    std::set<std::tuple<const char*, const char*, std::size_t>> compared;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const std::string_view a = left[i].view();
        const std::string_view b = right[i].view();
        if (a.size() != b.size())
            return false;
        if (compared.emplace(a.data(), b.data(), a.size()).second && a != b)
            return false;
    }
    return true;
}

// What an XML signature signs: the attributes over the digest of the serialised SignedInfo.
pkcs9::Attributes xmlSignedAttributes(KeyStore& store, const xmldsig::SignedInfo& signedInfo,
                                      const X509& certificate)
{
    const ByteVector digest =
        store.digest(xmldsig::serializeSignedInfo(signedInfo), getDigestAlgorithm(certificate.algorithm()),
                     ENDIAN_0, gost3411::CRYPTOPRO_PARAM_SET.toString());
    return pkcs9::generateSignedAttributes(digest, pkcs9::Attributes(), false, pkcs9::EssCertIdV2(), ByteVector(),
                                           der::ItemSet());
}

} // namespace

std::vector<ByteVector> CryptoProviderRU::rawSign(const std::vector<ByteVector>& data, bool isPelmo,
                                                  const std::vector<AlgorithmId>& digests)
{
    const auto store = currentKeyStore();
    const auto key = currentKey();
    key->check();
    return store->rawSign(*key, data, isPelmo, digests);
}

std::vector<ByteVector> CryptoProviderRU::cmsSign(const std::vector<DataForSign>& items, bool isPelmo)
{
    const auto store = currentKeyStore();
    const auto key = currentKey();
    key->check();
    X509 certificate = key->x509();
    if (!isPelmo && certificate.empty()) {
        try {
            certificate = store->findCertificateByKey(*key);
            key->setX509(certificate);
        } catch (const std::exception&) {
            // a key without certificate signs by its external id
            certificate = X509();
        }
    }
    const auto attributes = generateSignedAttributes(store, items, certificate, key->digestAlgorithm(),
                                                     signerId(certificate, key->externalId()), isPelmo);
    return formCms(store->cmsSign(*key, attributes, isPelmo), items, isPelmo);
}

std::vector<ByteVector> CryptoProviderRU::signByCertificate(const ByteVector& certificateId,
                                                            const std::vector<DataForSign>& items, bool isPelmo)
{
    try {
        setKeyByCertificate(certificateId);
        return cmsSign(items, isPelmo);
    } catch (const KeyNotFound&) {
        // The store knows the certificate but holds no key of its own for it: it signs by the certificate.
    }
    const auto store = currentKeyStore();
    const X509 certificate = store->findCertificate(certificateId, 1, true);
    const auto attributes = generateSignedAttributes(store, items, certificate,
                                                     getDigestAlgorithm(certificate.algorithm()),
                                                     certificate.serial(), isPelmo);
    return formCms(store->signByCert(certificate, attributes, isPelmo), items, isPelmo);
}

std::string CryptoProviderRU::xmlSign(const ByteVector& certificateId, const std::string& xml)
{
    const auto store = currentKeyStore();
    const X509 certificate = store->findCertificate(certificateId, 1, true);
    // Between the steps over the whole document, where nothing is in progress on a device, the request
    // process may serve other sites.
    const std::string canonical = canonicalizeXml(xml, false);
    between_items::yield();
    auto [signedInfo, requisites] = mappingXmlErrors([&] { return xmldsig::parseXml(canonical); });
    between_items::yield();
    const auto digests = referenceDigests(*store, signedInfo, requisites);
    for (std::size_t i = 0; i < digests.size(); ++i)
        signedInfo.references[i].digestValue = digests[i];
    // What could not be verified as what it says is not signed.
    if (!xmldsig::isUnambiguous(signedInfo))
        throw XMLParseError();
    const auto attributes = xmlSignedAttributes(*store, signedInfo, certificate);

    std::vector<Pkcs7> signatures;
    try {
        const auto key = store->findKeyByCertificate(certificateId, true);
        currentAlias_ = key->alias();
        signatures = store->cmsSign(*key, {attributes}, false);
    } catch (const KeyNotFound&) {
        signatures = store->signByCert(certificate, {attributes}, false);
    }
    between_items::yield();
    xmldsig::SignatureRequisites signedRequisites{
        signatures.at(0).signerInfos().at(0).signature(pkcs7::STANDARD), requisites.referencedData, certificate};
    return mappingXmlErrors([&] {
        std::string signedXml = xmldsig::createXmlSignature(signedInfo, signedRequisites, canonical);
        between_items::yield();
        // The document handed back must read as the SignedInfo that was signed over the very bytes that
        // were hashed.
        const auto [readInfo, readRequisites] = xmldsig::parseXml(signedXml);
        if (!sameReferencedBytes(readRequisites.referencedData, requisites.referencedData) ||
            xmldsig::serializeSignedInfo(readInfo) != xmldsig::serializeSignedInfo(signedInfo))
            throw xmldsig::XMLParseError();
        return signedXml;
    });
}

ByteVector CryptoProviderRU::confirm(const ByteVector& data, const std::vector<Pkcs9Attribute>& attributes)
{
    // Only a device with a key of its own confirms; every other store, and none, is not the one meant.
    const auto store = currentKeyStore();
    auto* const device = dynamic_cast<DeviceKeySigner*>(store.get());
    if (device == nullptr)
        throw KeyStoreNotSelected();
    const auto signedAttributes = pkcs9::generateSignedAttributes(
        data, parseSignedAttributes(attributes), false, pkcs9::EssCertIdV2(), ByteVector(), der::ItemSet());
    const ByteVector signature = device->signByDeviceKey(signedAttributes);
    const SignerInfo signer(device->serialData(false), signature, signedAttributes,
                            GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN, GOST_R_3411_2012_512, X509(),
                            pkcs7::BANK);
    return Pkcs7({signer}, pkcs7::BANK).derEncoding(false);
}

PublicKey CryptoProviderRU::getPublicKey(bool endian)
{
    const auto store = currentKeyStore();
    return store->publicKey(*currentKey(), endian ? ENDIAN_1 : ENDIAN_0);
}

std::shared_ptr<VerifySignEngine> CryptoProviderRU::verifySignEngine(std::string_view cryptoType)
{
    if (isHardwareDevice(cryptoType) && cryptoType != crypto_types::VUDER_ZUVOVI) {
        const auto device = getAnyHardwareDevice(cryptoType);
        selectKeyStore(0, device->id(), false);
        return getVerifySignEngineHardware(device);
    }
    return getVerifySignEngineSoftware(cryptoType);
}

bool CryptoProviderRU::verifyRawSign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                                     std::string_view signAlgorithmOid, std::string_view paramSetOid,
                                     std::string_view cryptoType, bool isPelmo)
{
    const AlgorithmId algorithm = findSignAlgorithmId(ObjectIdentifier(signAlgorithmOid));
    return verifySignEngine(cryptoType)->verifyRawSign(data, signature, key, algorithm, paramSetOid, isPelmo);
}

bool CryptoProviderRU::verifyDetachedSign(const ByteVector& data, const ByteVector& cms, std::string_view cryptoType,
                                          bool isPelmo, const PublicKey& key, std::string_view paramSetOid)
{
    // read signer by signer, between which the request process may serve other sites
    const Pkcs7 parsed(cms, pkcs7::formatOf(isPelmo), between_items::yield);
    return verifyParsedSign(data, parsed, cryptoType, isPelmo, key, paramSetOid);
}

bool CryptoProviderRU::verifyAttachedSign(const ByteVector& cms, std::string_view cryptoType, bool isPelmo,
                                          const PublicKey& key, std::string_view paramSetOid)
{
    const Pkcs7 parsed(cms, pkcs7::formatOf(isPelmo), between_items::yield);
    return verifyParsedSign(parsed.content(), parsed, cryptoType, isPelmo, key, paramSetOid);
}

bool CryptoProviderRU::verifyParsedSign(const ByteVector& data, const Pkcs7& parsed,
                                        std::string_view cryptoType, bool isPelmo, const PublicKey& key,
                                        std::string_view paramSetOid)
{
    const auto engine = verifySignEngine(cryptoType);
    // A CMS that carries certificates is checked against its signers' own certificates.
    if (!parsed.certificates().empty())
        return engine->verifyCades(data, parsed.signerInfos());
    return engine->verifyCmsSign(data, parsed.signerInfos(), isPelmo, key, paramSetOid);
}

bool CryptoProviderRU::verifyXmlSignature(const std::string& xml, std::string_view cryptoType)
{
    const auto store = currentKeyStore();
    // A signature whose bytes do not hold all that a reader takes as signed is not valid.
    using Parsed = std::optional<std::pair<xmldsig::SignedInfo, xmldsig::SignatureRequisites>>;
    const Parsed parsed = mappingXmlErrors([&]() -> Parsed {
        try {
            return xmldsig::parseXml(xml);
        } catch (const xmldsig::UnboundSignature&) {
            return std::nullopt;
        }
    });
    if (!parsed)
        return false;
    const auto& [signedInfo, requisites] = *parsed;
    if (!xmldsig::isUnambiguous(signedInfo))
        return false;
    // after the reading of the whole document, and between the References' hashings, the request process
    // may serve other sites
    between_items::yield();
    const auto digests = referenceDigests(*store, signedInfo, requisites);
    for (std::size_t i = 0; i < digests.size(); ++i) {
        if (digests[i] != signedInfo.references[i].digestValue)
            return false;
    }
    const X509& certificate = requisites.certificate;
    const ByteVector signedData = xmlSignedAttributes(*store, signedInfo, certificate).derEncoding();
    return verifyRawSign(signedData, requisites.signatureValue, certificate.publicKey(ENDIAN_0),
                         certificate.algorithm().oid().toString(), certificate.gost3410ParamsOid(), cryptoType, false);
}

void CryptoProviderRU::initDigestEngine(std::string_view cryptoType)
{
    digestEngine_ = getDigestEngine(cryptoType);
}

std::shared_ptr<DigestEngine> CryptoProviderRU::digestEngine()
{
    return digestEngine_;
}
