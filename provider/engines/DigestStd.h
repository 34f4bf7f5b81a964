#pragma once

#include "provider/engines/DigestEngine.h"

#include <memory>

class Gost3411;
class ShaEngine;

// The system's own hashes: GOST R 34.11-94 with the CryptoPro or the test S-boxes, and SHA-1 to SHA-512.
class DigestStd : public DigestEngine
{
  public:
    DigestStd();
    ~DigestStd() override;

    // GOST R 34.11-94 takes "1.2.643.2.2.30.1" or "1.2.643.2.2.30.0" (Gost3410ECParamsUnsupported for any
    // other text); any other algorithm must be a SHA one (UnsupportedAlgorithm).
    void init(const AlgorithmId& algorithm, std::string_view paramSetOid) override;
    // DigestContextNotInitialized without a context; UnsupportedAlgorithm before any init.
    void update(const ByteVector& data) override;
    ByteVector doFinal(Endian endian) override;

  private:
    bool isGost() const;
    void requireSha() const;

    AlgorithmId algorithm_;
    std::shared_ptr<Gost3411> gost_;
    std::shared_ptr<ShaEngine> sha_;
};
