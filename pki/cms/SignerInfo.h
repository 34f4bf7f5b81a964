#pragma once

#include <cstdint>
#include <memory>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/asn1/Der.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/cms/SignerCertificates.h"
#include "pki/x509/X509.h"

namespace pkcs7 {

// How a container writes its signer identifiers, in which order a GOST signature value stands and
// whether the certificates of the signers go into it.
enum Format : int {
    BANK = 0,         // issuer = empty Name; GOST value as the key produced it; no certificates
    STANDARD = 1,     // issuer of the signer certificate; GOST halves exchanged; certificates included
    CERTIFICATE = 2,  // issuer and serial of the certificate; GOST halves exchanged; no certificates
};

}  // namespace pkcs7

// Exchanges the two halves of a signature value, keeping the byte order inside each half (odd lengths:
// the lower half is the shorter one). Applying it twice gives the input back.
ByteVector swapSignatureHalves(const ByteVector& signature);

// One CMS SignerInfo: version 1, issuer and serial number, digest algorithm, signed attributes,
// signature algorithm and value. A GOST value is held in the key's order.
class SignerInfo {
public:
    SignerInfo() = default;
    SignerInfo(const ByteVector& serial, const ByteVector& signature, const pkcs9::Attributes& attributes,
               const AlgorithmId& signAlgorithm, const AlgorithmId& digestAlgorithm, const X509& certificate,
               pkcs7::Format format);
    SignerInfo(std::uint64_t serialNumber, const AlgorithmId& signAlgorithm, const X509& certificate,
               const ByteVector& signature, const pkcs9::Attributes& attributes, pkcs7::Format format,
               const AlgorithmId& digestAlgorithm);
    SignerInfo(const X509& certificate, const ByteVector& signature, const pkcs9::Attributes& attributes,
               pkcs7::Format format);
    // One SignerInfo of a SignedData; the signer certificate is looked up among the container's.
    SignerInfo(const ByteVector& der, const der::ItemSet& certificates, pkcs7::Format format);
    SignerInfo(const ByteVector& der, const SignerCertificates& certificates, pkcs7::Format format);

    ByteVector serial() const { return serial_; }
    ByteVector signature(pkcs7::Format format) const;
    pkcs9::Attributes attributes() const { return attributes_; }
    AlgorithmId digestAlgorithmId() const { return digestAlgorithm_; }
    AlgorithmId signAlgorithmId() const { return signAlgorithm_; }
    X509 x509() const { return *certificate_; }
    // The messageDigest value, or empty when the attributes hold none.
    ByteVector digest() const;
    ByteVector derEncoding(pkcs7::Format format) const;

private:
    ByteVector signerIdentifier(pkcs7::Format format) const;

    ByteVector serial_;
    ByteVector signature_;
    pkcs9::Attributes attributes_;
    AlgorithmId digestAlgorithm_;
    AlgorithmId signAlgorithm_;
    // Shared: the signers of one message that name one certificate hold it once.
    std::shared_ptr<const X509> certificate_ = std::make_shared<const X509>();
};
