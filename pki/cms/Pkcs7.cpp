#include "pki/cms/Pkcs7.h"

#include <stdexcept>

#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"

namespace {

constexpr std::uint64_t SIGNED_DATA_VERSION = 1;
constexpr std::size_t MIN_SIGNED_DATA_ELEMENTS = 4;

}  // namespace

Pkcs7::Pkcs7(const std::vector<SignerInfo>& signers, pkcs7::Format format)
    : encapContentInfo_{der::encode(pkcs9::oid::DATA)}, signerInfos_(signers), format_(format)
{
    for (const SignerInfo& signer : signers) {
        digestAlgorithms_.insert(signer.digestAlgorithmId().derEncoding(false));
        if (format == pkcs7::STANDARD && !signer.x509().empty()) certificates_.insert(signer.x509().data());
    }
}

Pkcs7::Pkcs7(std::uint64_t serialNumber, const AlgorithmId& signAlgorithm, const X509& certificate,
             const ByteVector& signature, const pkcs9::Attributes& attributes, bool isPelmo,
             const AlgorithmId& digestAlgorithm)
    : Pkcs7(std::vector<SignerInfo>{SignerInfo(serialNumber, signAlgorithm, certificate, signature, attributes,
                                               pkcs7::formatOf(isPelmo), digestAlgorithm)},
            pkcs7::formatOf(isPelmo))
{
}

Pkcs7::Pkcs7(const X509& certificate, const ByteVector& signature, const pkcs9::Attributes& attributes,
             pkcs7::Format format)
    : Pkcs7(std::vector<SignerInfo>{SignerInfo(certificate, signature, attributes, format)}, format)
{
}

Pkcs7::Pkcs7(const ByteVector& der, pkcs7::Format format) : Pkcs7(der, format, [] {}) {}

Pkcs7::Pkcs7(const ByteVector& der, pkcs7::Format format, const std::function<void()>& betweenSigners)
    : format_(format)
{
    der::ItemList elements = der::getSequense(der);
    if (elements.size() >= 2 && elements[0] == der::encode(SIGNED_DATA_OID))
        elements = der::getSequense(Tlv(elements[1]).value());
    if (elements.size() < MIN_SIGNED_DATA_ELEMENTS) ParseCmsContainerError::raise("PKCS-001001");

    digestAlgorithms_ = der::getSet(elements[1]);
    encapContentInfo_ = der::readVector(Tlv(elements[2]).value());

    std::size_t signersAt = 3;
    if (elements[3][0] == der::TAG_CONTEXT_0) {
        for (ByteVector& certificate : der::readVector(Tlv(elements[3]).value(), true))
            certificates_.insert(std::move(certificate));
        signersAt = 4;
    }
    if (signersAt >= elements.size()) throw std::out_of_range("SignedData without SignerInfos");
    const der::ItemSet signers = der::getSet(elements[signersAt]);
    const SignerCertificates candidates(certificates_);
    signerInfos_.reserve(signers.size());
    for (const ByteVector& signer : signers) {
        betweenSigners();
        signerInfos_.emplace_back(signer, candidates, format);
    }
}

ByteVector Pkcs7::content() const
{
    if (encapContentInfo_.size() != 2) return {};
    return der::getOctetString(Tlv(encapContentInfo_[1]).value());
}

void Pkcs7::setContent(const ByteVector& content)
{
    encapContentInfo_ = {der::encode(pkcs9::oid::DATA), der::encodeExplicit(der::encode(der::ItemList{der::encode(content)}))};
}

void Pkcs7::addSignerInfo(const SignerInfo& signer)
{
    signerInfos_.push_back(signer);
    certificates_.insert(signer.x509().data());
    digestAlgorithms_.insert(signer.digestAlgorithmId().derEncoding(false));
}

ByteVector Pkcs7::derEncoding(bool withCertificates) const
{
    der::ItemList signedData{der::encode(SIGNED_DATA_VERSION), der::encode(digestAlgorithms_),
                             der::encode(encapContentInfo_)};
    if (withCertificates && !certificates_.empty())
        signedData.push_back(der::encodeExplicit(der::encode(certificates_)));
    der::ItemSet signers;
    for (const SignerInfo& signer : signerInfos_) signers.insert(signer.derEncoding(format_));
    signedData.push_back(der::encode(signers));
    return der::encode(
        der::ItemList{der::encode(SIGNED_DATA_OID), der::encodeExplicit(der::encode(der::ItemList{der::encode(signedData)}))});
}

namespace pkcs9 {

der::ItemSet contentReference(const std::vector<ByteVector>& signatures, bool isPelmo)
{
    const pkcs7::Format format = pkcs7::formatOf(isPelmo);
    der::ItemSet references;
    for (const ByteVector& signature : signatures) {
        const Pkcs7 container(signature, format);
        const ByteVector contentType = container.contentType();
        for (const SignerInfo& signer : container.signerInfos())
            references.insert(der::encode(der::ItemList{contentType,
                                                        signer.attributes().getSingleValue(oid::CONTENT_IDENTIFIER),
                                                        der::encode(signer.signature(format))}));
    }
    return references;
}

}  // namespace pkcs9
