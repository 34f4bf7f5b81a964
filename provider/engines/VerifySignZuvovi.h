#pragma once

#include "provider/engines/VerifySignEngine.h"

// Verification by the system's own module on its software slot, which needs no token: the data are
// hashed through DigestZuvovi, the module checks the hash against a temporary key object.
class VerifySignZuvovi : public VerifySignEngine
{
  public:
    // Opens or reuses the module's shared digest session.
    VerifySignZuvovi();

    bool verifyGostSign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                        const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;
    // RSA-1024 and RSA-2048 (FunctionNotImplemented for other sizes), PKCS #1 v1.5 over the bare hash.
    bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                       const AlgorithmId& digestAlgorithm) override;
};
