#pragma once

#include "provider/engines/VerifySignEngine.h"

// GOST R 34.10-2001 in software over a host hash; RSA is not verified here.
class VerifySignStd : public VerifySignEngine
{
  public:
    VerifySignStd();
    bool verifyGostSign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                        const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;
};

// The CSP hashes and verifies; it knows no internet-banking form of GOST R 34.10-2001 signatures.
class VerifySignCryptoApi : public VerifySignEngine
{
  public:
    explicit VerifySignCryptoApi(std::shared_ptr<DigestEngine> digestEngine);
    bool verifyGostSign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                        const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;
    bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                       const AlgorithmId& digestAlgorithm) override;
};

// The opened device verifies with its own key-store operations.
class VerifySignHwDevice : public VerifySignEngine
{
  public:
    VerifySignHwDevice(std::shared_ptr<DigestEngine> digestEngine, std::shared_ptr<HardwareDevice> device);
    bool verifyGostSign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                        const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;
    bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                       const AlgorithmId& digestAlgorithm) override;

  private:
    std::shared_ptr<HardwareDevice> device_;
};
