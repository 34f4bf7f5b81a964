#pragma once

#include <cstdint>
#include <string>

#include "crypto/gost/Endian.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/asn1/Der.h"
#include "pki/x509/PublicKey.h"
#include "pki/x509/TbsCertificate.h"

// A certificate as DER bytes with the id under which a key store keeps it. Nothing but the version
// is read when the value is made: every getter parses the DER again and returns a fresh copy.
class X509 {
public:
    static const ByteVector DEFAULT_CERT_ID;

    X509() = default;
    explicit X509(const ByteVector& der);
    X509(const ByteVector& id, const ByteVector& der);
    // Assembles SEQUENCE { tbs, SEQUENCE { signature algorithm OID }, signature BIT STRING item }.
    X509(const ByteVector& id, const ByteVector& tbsDer, const ObjectIdentifier& signAlgorithm,
         const ByteVector& signatureValue);
    X509(const ByteVector& id, const TbsCertificate& tbs, const ObjectIdentifier& signAlgorithm,
         const ByteVector& signatureValue);
    X509(const ByteVector& id, const TbsCertificate& tbs, const ByteVector& signatureValue);

    bool empty() const { return data_.empty(); }
    bool operator==(const X509& other) const { return data_ == other.data_; }
    bool operator!=(const X509& other) const { return !(*this == other); }
    ByteVector data() const { return data_; }
    ByteVector id() const { return id_; }
    void setId(const ByteVector& id) { id_ = id; }
    ByteVector version() const;

    der::ItemList certInfo() const;
    ByteVector tbsCertificate() const;
    der::ItemList tbsCertInfo() const;
    ByteVector serial() const;
    AlgorithmId algorithm() const;
    ByteVector issuer() const;
    ByteVector subject() const;
    std::string issuerName() const;
    std::string subjectName() const;
    der::ItemList keyInfo() const;
    AlgorithmId signAlgorithm() const;
    std::string gost3410ParamsOid() const;
    std::string gost3410ParamsName() const;
    PublicKey publicKey(Endian endian) const;
    ByteVector gostPublicKey(Endian endian) const;
    RsaPublicKey rsaPublicKey() const;
    ValidityPeriod validityPeriod() const;
    ByteVector signature() const;
    std::size_t tbsPos(TbsCertificate::TbsFieldType field) const;

private:
    void settleVersion();
    ByteVector tbsField(TbsCertificate::TbsFieldType field) const;

    std::uint8_t version_ = 2;
    ByteVector id_ = DEFAULT_CERT_ID;
    ByteVector data_;
};

// Certificate id of an APDU token's key slot: { 0x00, key number }; and back.
ByteVector getCertIdByKeyId(std::uint8_t keyId);
std::uint8_t getKeyIdByCertId(const ByteVector& certId);
