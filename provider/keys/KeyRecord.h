#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/x509/X509.h"

#include <cstdint>
#include <string>
#include <string_view>

// One key of a key store: its alias, the numbers that identify it to the bank and to the device, its
// algorithms and parameter set, the crypto type of the means that holds it, its certificate and whether
// it has a password and may be changed. The digest algorithm always follows the sign algorithm.
class KeyRecord
{
  public:
    static constexpr std::uint8_t NO_DEVICE_ID = 0xFF;

    KeyRecord() = default;
    // The alias is kept as given (not trimmed). UnsupportedAlgorithm for a sign algorithm without a digest.
    KeyRecord(std::string_view alias, const AlgorithmId& signAlgorithm, std::string_view algParamsOid,
              std::string_view cryptoType, const X509& certificate);
    virtual ~KeyRecord() = default;
    KeyRecord(const KeyRecord&) = default;
    KeyRecord& operator=(const KeyRecord&) = default;

    // EmptyKeyAlias, UnknownAlgorithm (no sign algorithm OID), Gost3410ECParamsEmpty (GOST without a
    // parameter set), in this order.
    virtual void check() const;
    void emptyAliasCheck() const;
    void emptyKeyAlgParams() const;

    std::string alias() const { return alias_; }
    std::uint16_t systemId() const { return systemId_; }
    std::uint64_t externalId() const { return externalId_; }
    std::uint8_t id() const { return id_; }
    AlgorithmId signAlgorithm() const { return signAlgorithm_; }
    AlgorithmId digestAlgorithm() const { return digestAlgorithm_; }
    std::string algParamsOid() const { return algParamsOid_; }
    std::string cryptoType() const { return cryptoType_; }
    X509 x509() const { return x509_; }
    bool hasPassword() const { return hasPassword_; }
    bool isChangeable() const { return isChangeable_; }

    // Stored trimmed.
    void setAlias(std::string_view alias);
    void setSystemId(std::uint16_t id) { systemId_ = id; }
    void setExternalId(std::uint64_t id) { externalId_ = id; }
    void setId(std::uint8_t id) { id_ = id; }
    // A non-empty algorithm also replaces the digest algorithm (UnsupportedAlgorithm leaves the old
    // digest with the new sign algorithm stored); an empty one keeps the digest.
    void setSignAlgorithm(const AlgorithmId& algorithm);
    void setAlgParamsOid(std::string_view oid) { algParamsOid_ = oid; }
    void setCryptoType(std::string_view cryptoType) { cryptoType_ = cryptoType; }
    void setX509(const X509& certificate) { x509_ = certificate; }
    void setHasPassword(bool value) { hasPassword_ = value; }
    void setIsChangeable(bool value) { isChangeable_ = value; }

  private:
    std::string alias_;
    std::uint16_t systemId_ = 0;
    std::uint64_t externalId_ = 0;
    std::uint8_t id_ = NO_DEVICE_ID;
    AlgorithmId signAlgorithm_;
    AlgorithmId digestAlgorithm_;
    std::string algParamsOid_;
    std::string cryptoType_;
    X509 x509_;
    bool hasPassword_ = true;
    bool isChangeable_ = true;
};

// first + "_" + second.
std::string fullKeyAlias(std::string_view first, std::string_view second);

// The signature algorithm of a key with that parameter set (whole-text match); UnsupportedAlgorithm
// for any other text.
AlgorithmId findSignAlgorithmIdByParamsId(std::string_view paramsOid);
