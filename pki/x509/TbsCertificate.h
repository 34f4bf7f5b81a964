#pragma once

#include <cstdint>
#include <string>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/Asn1Time.h"
#include "pki/asn1/ByteVector.h"
#include "pki/x509/PublicKey.h"

struct ValidityPeriod {
    Asn1Time notBefore{std::string_view()};
    Asn1Time notAfter{std::string_view()};
};

struct IssuerInfo {
    std::string countryName;
    std::string localityName;
    std::string organizationName;
    std::string commonName;
};

struct SubjectInfo {
    std::string localityName;
    std::string stateOrProvinceName;
    std::string countryName;
    std::string givenName;
    std::string surname;
    std::string commonName;
};

// The to-be-signed part of a certificate that the system issues to itself from a request.
class TbsCertificate {
public:
    // The TBS fields in certificate order, the version as 0.
    enum TbsFieldType : std::uint8_t {
        VERSION = 0,
        SERIAL_NUMBER,
        SIGNATURE,
        ISSUER,
        VALIDITY,
        SUBJECT,
        SUBJECT_PUBLIC_KEY_INFO,
    };

    TbsCertificate() = default;
    // Issuer, subject, key, signature algorithm and extensions from a DER PKCS#10 request, plus a
    // subject key identifier over the request's key.
    TbsCertificate(const ByteVector& request, const ByteVector& serialNumber, const ValidityPeriod& validity);
    TbsCertificate(const ByteVector& serialNumber, const ValidityPeriod& validity, const AlgorithmId& algorithm,
                   const IssuerInfo& issuer, const SubjectInfo& subject, const SubjectKeyInfo& subjectKey,
                   const ByteVector& extensions);

    std::uint8_t version() const { return version_; }
    ByteVector serialNumber() const { return serialNumber_; }
    ValidityPeriod validityPeriod() const { return validity_; }
    AlgorithmId algorithm() const { return algorithm_; }
    IssuerInfo issuerInfo() const { return issuer_; }
    SubjectInfo subjectInfo() const { return subject_; }
    SubjectKeyInfo subjectKeyInfo() const { return subjectKey_; }
    // The complete [3] element (tag A3), or empty.
    ByteVector certExtensions() const { return extensions_; }

    ByteVector derEncoding() const;
    ByteVector getSubjectKeyIdentyfier() const;

private:
    std::uint8_t version_ = 2;
    ByteVector serialNumber_;
    ValidityPeriod validity_;
    AlgorithmId algorithm_;
    IssuerInfo issuer_;
    SubjectInfo subject_;
    SubjectKeyInfo subjectKey_;
    ByteVector extensions_;
};
