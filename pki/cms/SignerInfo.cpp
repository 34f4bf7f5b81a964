#include "pki/cms/SignerInfo.h"

#include <stdexcept>

#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/x509/PublicKey.h"

namespace {

constexpr std::uint8_t SIGNER_INFO_VERSION = 1;
constexpr std::size_t ELEMENTS_WITH_SIGNED_ATTRIBUTES = 6;
constexpr std::size_t MIN_ELEMENTS = 5;
const ByteVector EMPTY_NAME{0x30, 0x00};

bool swapsHalves(pkcs7::Format format, const AlgorithmId& signAlgorithm)
{
    return format != pkcs7::BANK && signAlgorithm.isGost();
}

}  // namespace

ByteVector swapSignatureHalves(const ByteVector& signature)
{
    // Reversing the whole and then each half back moves the halves without turning their bytes.
    return reverseHalves(ByteVector(signature.rbegin(), signature.rend()));
}

SignerInfo::SignerInfo(const ByteVector& serial, const ByteVector& signature, const pkcs9::Attributes& attributes,
                       const AlgorithmId& signAlgorithm, const AlgorithmId& digestAlgorithm, const X509& certificate,
                       pkcs7::Format)
    : serial_(serial),
      signature_(signature),
      attributes_(attributes),
      digestAlgorithm_(digestAlgorithm),
      signAlgorithm_(signAlgorithm),
      certificate_(std::make_shared<const X509>(certificate))
{
    if (conv::binary_to_int(serial_) == 0) {
        ByteVector certificateSerial = certificate_->serial();
        if (!certificateSerial.empty()) serial_ = std::move(certificateSerial);
    }
}

SignerInfo::SignerInfo(std::uint64_t serialNumber, const AlgorithmId& signAlgorithm, const X509& certificate,
                       const ByteVector& signature, const pkcs9::Attributes& attributes, pkcs7::Format format,
                       const AlgorithmId& digestAlgorithm)
    : SignerInfo(certificate.empty() ? conv::int_to_binary(serialNumber) : certificate.serial(), signature,
                 attributes, signAlgorithm,
                 signAlgorithm.isRsa() && !digestAlgorithm.empty() ? digestAlgorithm
                                                                   : getDigestAlgorithm(signAlgorithm),
                 certificate, format)
{
}

SignerInfo::SignerInfo(const X509& certificate, const ByteVector& signature, const pkcs9::Attributes& attributes,
                       pkcs7::Format format)
    : SignerInfo(certificate.serial(), signature, attributes, certificate.signAlgorithm(),
                 getDigestAlgorithm(certificate.signAlgorithm().isRsa() ? certificate.algorithm()
                                                                        : certificate.signAlgorithm()),
                 certificate, format)
{
}

SignerInfo::SignerInfo(const ByteVector& der, const der::ItemSet& certificates, pkcs7::Format format)
    : SignerInfo(der, SignerCertificates(certificates), format)
{
}

SignerInfo::SignerInfo(const ByteVector& der, const SignerCertificates& certificates, pkcs7::Format format)
{
    const der::ItemList elements = der::getSequense(der);
    if (elements.size() < MIN_ELEMENTS) ParseCmsContainerError::raise("PKCS-001001");
    const bool hasAttributes = elements.size() == ELEMENTS_WITH_SIGNED_ATTRIBUTES;

    const der::ItemList identifier = der::getSequense(elements[1], true);
    if (identifier.size() < 2) ParseCmsContainerError::raise("PKCS-002001");
    serial_ = der::getBinaryInt(identifier[1]);

    digestAlgorithm_ = findDigestAlgorithmId(elements[2]);
    if (hasAttributes) {
        attributes_ = pkcs9::Attributes(Tlv(elements[3]).value());
        if (!attributes_.contains(pkcs9::oid::MESSAGE_DIGEST)) ParseCmsContainerError::raise("PKCS-002002");
    }
    signAlgorithm_ = findSignAlgorithmId(elements[hasAttributes ? 4 : 3]);

    signature_ = der::getOctetString(elements[hasAttributes ? 5 : 4]);
    if (signature_.empty()) ParseCmsContainerError::raise("PKCS-002003");
    if (swapsHalves(format, signAlgorithm_)) signature_ = swapSignatureHalves(signature_);

    // The serial alone identifies the certificate only when the issuer is the empty Name that the bank
    // format writes; otherwise a certificate of another issuer with the same serial must not be taken.
    certificate_ = certificates.find(identifier[0], serial_);
}

ByteVector SignerInfo::signature(pkcs7::Format format) const
{
    return swapsHalves(format, signAlgorithm_) ? swapSignatureHalves(signature_) : signature_;
}

ByteVector SignerInfo::digest() const
{
    if (!attributes_.contains(pkcs9::oid::MESSAGE_DIGEST)) return {};
    return der::getOctetString(attributes_.getSingleValue(pkcs9::oid::MESSAGE_DIGEST));
}

ByteVector SignerInfo::signerIdentifier(pkcs7::Format format) const
{
    switch (format) {
    case pkcs7::BANK:
        return der::encode(der::ItemList{EMPTY_NAME, der::encodeBinaryInt(serial_)});
    case pkcs7::STANDARD:
        return der::encode(der::ItemList{certificate_->empty() ? EMPTY_NAME : certificate_->issuer(),
                                         der::encodeBinaryInt(serial_)});
    case pkcs7::CERTIFICATE:
        return der::encode(der::ItemList{certificate_->issuer(), der::encodeBinaryInt(certificate_->serial())});
    }
    throw std::invalid_argument(pkcs::localization().message("PKCS-002004"));
}

ByteVector SignerInfo::derEncoding(pkcs7::Format format) const
{
    der::ItemList items{der::encode(std::uint64_t{SIGNER_INFO_VERSION}), signerIdentifier(format),
                        digestAlgorithm_.derEncoding(false)};
    if (!attributes_.empty()) items.push_back(der::encodeExplicit(attributes_.derEncoding()));
    items.push_back(getPublicKeyAlgorithmBySign(signAlgorithm_).derEncoding(false));
    items.push_back(der::encode(signature(format)));
    return der::encode(items);
}
