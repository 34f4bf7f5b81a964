#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"

#include <memory>
#include <string>
#include <string_view>

// A private key held in software: the key bytes, its algorithm and GOST R 34.10 parameter set.
struct PrivateKeyInfo {
    ByteVector key;
    AlgorithmId algorithm;
    std::string paramSetOid;
};

// A software key holder and verifier.
class AbstractFileCrypto
{
  public:
    virtual ~AbstractFileCrypto() = default;

    virtual void createNewKey(std::string_view alias, const AlgorithmId& algorithm,
                              std::string_view paramSetOid, std::wstring_view password) = 0;
    virtual bool isKeySet(std::string_view alias) = 0;
    virtual void setKey(std::string_view alias, const PrivateKeyInfo& info) = 0;
    virtual void forgetKey(std::string_view alias) = 0;
    virtual void changeAlias(std::string_view alias) = 0;
    virtual ByteVector getPublicKey() = 0;
    virtual ByteVector sign(const ByteVector& hash) = 0;
    virtual bool verifySign(const ByteVector& hash, const ByteVector& signature, const ByteVector& publicKey,
                            const AlgorithmId& algorithm, std::string_view paramSetOid) = 0;
};

// The process-wide software holder of one GOST R 34.10-2001 key on the CryptoPro curves (and the test
// curve) and the verifier of GOST R 34.10-2001 signatures over 32-byte hashes. Keys are 32 bytes,
// hashes 32, signatures (r then s) and public keys (X then Y) 64, all big-endian; other lengths are
// refused with std::invalid_argument before anything is read.
class StandartCrypto : public AbstractFileCrypto
{
  public:
    static std::shared_ptr<StandartCrypto> instance();
    ~StandartCrypto() override;
    StandartCrypto(const StandartCrypto&) = delete;
    StandartCrypto& operator=(const StandartCrypto&) = delete;

    // Keys are never generated here: FunctionNotImplemented.
    void createNewKey(std::string_view alias, const AlgorithmId& algorithm, std::string_view paramSetOid,
                      std::wstring_view password) override;
    bool isKeySet(std::string_view alias) override;
    void setKey(std::string_view alias, const PrivateKeyInfo& info) override;
    // Wipes the key held under that alias; signing then needs a new setKey.
    void forgetKey(std::string_view alias) override;
    void changeAlias(std::string_view alias) override;
    ByteVector getPublicKey() override;
    ByteVector sign(const ByteVector& hash) override;
    // UnsupportedAlgorithm unless a GOST R 34.10-2001 algorithm; Gost3410ECParamsUnsupported off the table.
    bool verifySign(const ByteVector& hash, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& algorithm, std::string_view paramSetOid) override;

  private:
    StandartCrypto() = default;
    void requireKey() const;
    void wipeKey();

    ByteVector key_;
    AlgorithmId algorithm_;
    std::string paramSetOid_;
    std::string alias_;
};
