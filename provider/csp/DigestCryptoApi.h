#pragma once

#include "provider/engines/DigestEngine.h"

#include <memory>

namespace capi
{
class Provider;
class Hash;
} // namespace capi

// Hashes through a hash object of the CSP, in a verification context of the provider type that serves
// the algorithm.
class DigestCryptoApi : public DigestEngine
{
  public:
    DigestCryptoApi();
    ~DigestCryptoApi() override;

    // GOST R 34.11-94 with any parameter-set text but the CryptoPro one hashes with the test set.
    void init(const AlgorithmId& algorithm, std::string_view paramSetOid) override;
    // DigestContextNotInitialized before init.
    void update(const ByteVector& data) override;
    ByteVector doFinal(Endian endian) override;
    // 75 for GOST R 34.10-2001 and GOST R 34.11-94, 80/81 for GOST R 34.10-2012, 80 for SHA.
    virtual unsigned char providerTypeByAlgorithm(const AlgorithmId& algorithm) const;

  private:
    // The hash object goes before the context it lives in.
    std::shared_ptr<capi::Provider> provider_;
    std::shared_ptr<capi::Hash> hash_;
};
