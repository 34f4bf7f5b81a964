#pragma once

#include <exception>
#include <map>
#include <string>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/ObjectIdentifier.h"
#include "pki/x509/X509.h"

namespace pkcs9 {

namespace oid {
const ObjectIdentifier DATA{"1.2.840.113549.1.7.1"};
const ObjectIdentifier ENVELOPED_DATA{"1.2.840.113549.1.7.3"};
const ObjectIdentifier CONTENT_TYPE{"1.2.840.113549.1.9.3"};
const ObjectIdentifier MESSAGE_DIGEST{"1.2.840.113549.1.9.4"};
const ObjectIdentifier SIGNING_TIME{"1.2.840.113549.1.9.5"};
const ObjectIdentifier SIGNING_CERTIFICATE_V2{"1.2.840.113549.1.9.16.2.47"};
const ObjectIdentifier CONTENT_IDENTIFIER{"1.2.840.113549.1.9.16.2.7"};
const ObjectIdentifier CONTENT_REFERENCE{"1.2.840.113549.1.9.16.2.10"};
}  // namespace oid

// Texts built once with the attribute's dotted OID, in the language current when raised.
class NoAttribute : public std::exception {
public:
    explicit NoAttribute(const ObjectIdentifier& oid);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class SingleValuedException : public std::exception {
public:
    explicit SingleValuedException(const ObjectIdentifier& oid);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Signed attributes: each type with the set of the complete DER encodings of its values.
class Attributes {
public:
    using Map = std::map<ObjectIdentifier, der::ItemSet>;

    Attributes() = default;
    // The contents of a SET OF Attribute (the bytes after its tag and length).
    explicit Attributes(const ByteVector& der);

    bool empty() const { return attributes_.empty(); }
    bool contains(const ObjectIdentifier& oid) const { return attributes_.count(oid) != 0; }
    void insert(const ObjectIdentifier& oid, const ByteVector& value) { attributes_[oid].insert(value); }
    void insert(const ObjectIdentifier& oid, const der::ItemSet& values) { attributes_[oid] = values; }
    der::ItemSet getValues(const ObjectIdentifier& oid) const;
    Map get() const { return attributes_; }
    ByteVector getSingleValue(const ObjectIdentifier& oid) const;
    // SET OF Attribute in DER order (the form that is hashed and signed; first byte 31).
    ByteVector derEncoding() const;

private:
    Map attributes_;
};

// One ESSCertIDv2 of a signingCertificateV2 value.
struct EssCertIdV2 {
    AlgorithmId hashAlgorithm;
    ByteVector certHash;
    der::ItemList issuerSerial;  // GeneralNames, then the serial INTEGER; may be empty

    EssCertIdV2() = default;
    EssCertIdV2(AlgorithmId algorithm, ByteVector hash, der::ItemList issuerAndSerial)
        : hashAlgorithm(std::move(algorithm)), certHash(std::move(hash)), issuerSerial(std::move(issuerAndSerial))
    {
    }
    // The DER of a SigningCertificateV2 value; only its first ESSCertIDv2 is read.
    explicit EssCertIdV2(const ByteVector& der);
    ByteVector derEncoding() const;
};

// The signed attributes of one signature: contentType and messageDigest always, computed here; the
// caller's attributes must not hold either (IncorrectPKCS9Attribute), so the key never signs a digest
// that the caller chose. The optional ones are added as asked.
Attributes generateSignedAttributes(const ByteVector& messageDigest, const Attributes& attributes, bool addSigningTime,
                                    const EssCertIdV2& signingCertificate, const ByteVector& contentIdentifierValue,
                                    const der::ItemSet& contentReferences);

EssCertIdV2 signingCertificateV2(const X509& certificate, const ByteVector& certificateHash);

// prefix || GeneralizedTime DER of now || 16 random bytes.
ByteVector contentIdentifier(const ByteVector& prefix);

}  // namespace pkcs9
