#pragma once

#include <vector>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/asn1/ObjectIdentifier.h"
#include "pki/x509/PublicKey.h"

// The key transport of one recipient (GostR3410-KeyTransport).
struct EncryptionInfo {
    ByteVector encryptedKey;
    ByteVector macKey;
    ObjectIdentifier encryptionParamSet;
    ByteVector ukm;

    bool operator==(const EncryptionInfo& other) const = default;
};

// A KeyTransRecipientInfo identified by issuer and serial number, with GOST R 34.10 key transport.
class RecipientInfo {
public:
    RecipientInfo(const ByteVector& serial, const ByteVector& issuer, const EncryptionInfo& encryptionInfo,
                  const SubjectKeyInfo& keyInfo);
    explicit RecipientInfo(const ByteVector& der);

    ByteVector serial() const { return serial_; }
    ByteVector issuer() const { return issuer_; }
    EncryptionInfo encryptionInfo() const { return encryptionInfo_; }
    // The key-encryption algorithm with its parameter sets and the sender's ephemeral public key.
    SubjectKeyInfo keyInfo() const { return keyInfo_; }
    ByteVector derEncoding() const;

private:
    ByteVector serial_;
    ByteVector issuer_;
    EncryptionInfo encryptionInfo_;
    SubjectKeyInfo keyInfo_;
    // The ephemeral key's own AlgorithmIdentifier, written back as it was read.
    ByteVector ephemeralKeyAlgorithm_;
};

// A CMS ContentInfo holding EnvelopedData with GOST key transport.
class Pkcs7Enveloped {
public:
    Pkcs7Enveloped(const ByteVector& encryptedContent, const AlgorithmId& algorithm, const ByteVector& iv,
                   const ObjectIdentifier& paramSet, const std::vector<RecipientInfo>& recipients);
    explicit Pkcs7Enveloped(const ByteVector& der);

    ByteVector encryptedContent() const { return encryptedContent_; }
    AlgorithmId algorithmId() const { return algorithm_; }
    ByteVector ukm() const { return iv_; }
    ObjectIdentifier algorithmParamsOid() const { return paramSet_; }
    std::vector<RecipientInfo> recipientInfos() const { return recipients_; }
    void addRecipientInfo(const RecipientInfo& recipient) { recipients_.push_back(recipient); }
    ByteVector derEncoding() const;

private:
    ByteVector encryptedContent_;
    AlgorithmId algorithm_;
    ByteVector iv_;
    ObjectIdentifier paramSet_;
    std::vector<RecipientInfo> recipients_;
};
