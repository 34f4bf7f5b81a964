#pragma once

#include <cstdint>
#include <string>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/asn1/Der.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/SubjectDN.h"
#include "pki/x509/PublicKey.h"

// A PKCS#10 certificate request: the four CertificationRequestInfo items, the signature algorithm
// and the signature. Subject, key and extensions are parsed on each call.
class Pkcs10 {
public:
    struct PublicKeyInfo {
        AlgorithmId algorithm;
        ObjectIdentifier paramSet;  // GOST R 34.10 parameter set; empty for RSA
        PublicKey key;
    };

    // What a new request is made of.
    struct Info {
        std::uint64_t version = 0;
        SubjectDN subject;
        PublicKeyInfo publicKeyInfo;
        Extensions extensions;

        // The DER CertificationRequestInfo: the bytes to sign.
        ByteVector data() const;
    };

    explicit Pkcs10(const ByteVector& request);
    Pkcs10(const AlgorithmId& signAlgorithm, const ByteVector& certRequestInfo, const ByteVector& signature);

    SubjectDN subject() const;
    PublicKeyInfo publicKeyInfo() const;
    Extensions extensions() const;
    std::string signAlgorithmOid() const { return signAlgorithmOid_; }
    ByteVector certRequestInfo() const;
    ByteVector signature() const { return signature_; }
    ByteVector data() const;

private:
    der::ItemList certRequestInfo_;
    std::string signAlgorithmOid_;
    ByteVector signature_;
};

namespace der {
ByteVector encode(const Pkcs10::PublicKeyInfo& publicKeyInfo);
}

namespace pkcs10 {
inline const std::string BEGIN_CERTIFICATE_REQUEST = "-----BEGIN CERTIFICATE REQUEST-----";
inline const std::string END_CERTIFICATE_REQUEST = "-----END CERTIFICATE REQUEST-----";
inline const std::string BEGIN_NEW_CERTIFICATE_REQUEST = "-----BEGIN NEW CERTIFICATE REQUEST-----";
inline const std::string END_NEW_CERTIFICATE_REQUEST = "-----END NEW CERTIFICATE REQUEST-----";

// The key of a request as a SubjectPublicKeyInfo: a GOST key carries the digest parameter set that
// belongs to its algorithm.
SubjectKeyInfo subjectKeyInfo(const Pkcs10::PublicKeyInfo& publicKeyInfo);

bool isPemFormat(const ByteVector& data);
ByteVector pem_to_der(const ByteVector& data);
}  // namespace pkcs10
