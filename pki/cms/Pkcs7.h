#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/asn1/Der.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/cms/SignerInfo.h"
#include "pki/x509/X509.h"

const ObjectIdentifier SIGNED_DATA_OID{"1.2.840.113549.1.7.2"};

// A CMS ContentInfo holding SignedData over id-data content, detached or attached. Every part is kept
// as DER bytes or as a SignerInfo; nothing is parsed on demand.
class Pkcs7 {
public:
    Pkcs7(const std::vector<SignerInfo>& signers, pkcs7::Format format);
    Pkcs7(std::uint64_t serialNumber, const AlgorithmId& signAlgorithm, const X509& certificate,
          const ByteVector& signature, const pkcs9::Attributes& attributes, bool isPelmo,
          const AlgorithmId& digestAlgorithm);
    Pkcs7(const X509& certificate, const ByteVector& signature, const pkcs9::Attributes& attributes,
          pkcs7::Format format);
    Pkcs7(const ByteVector& der, pkcs7::Format format);
    // The same reading, calling betweenSigners after the certificates are read and between two SignerInfos
    // (a message of many signers takes long to read).
    Pkcs7(const ByteVector& der, pkcs7::Format format, const std::function<void()>& betweenSigners);

    // The complete DER of the content-type OID.
    ByteVector contentType() const { return encapContentInfo_.at(0); }
    // The attached content, or empty when the container is detached.
    ByteVector content() const;
    void setContent(const ByteVector& content);
    std::vector<SignerInfo> signerInfos() const { return signerInfos_; }
    void addSignerInfo(const SignerInfo& signer);
    pkcs7::Format format() const { return format_; }
    der::ItemSet certificates() const { return certificates_; }
    ByteVector derEncoding(bool withCertificates) const;

private:
    der::ItemSet digestAlgorithms_;
    der::ItemList encapContentInfo_;
    der::ItemSet certificates_;
    std::vector<SignerInfo> signerInfos_;
    pkcs7::Format format_ = pkcs7::STANDARD;
};

namespace pkcs7 {
// The format of a bank-mode session, else the standard one.
inline Format formatOf(bool isPelmo) { return isPelmo ? BANK : STANDARD; }
}  // namespace pkcs7

namespace pkcs9 {
// ContentReference values (content type, contentIdentifier, signature) of every signer of the
// signatures, for the contentReference attribute.
der::ItemSet contentReference(const std::vector<ByteVector>& signatures, bool isPelmo);
}  // namespace pkcs9
