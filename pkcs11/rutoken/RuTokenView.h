#pragma once

#include "pkcs11/rutoken/RuTokenEcp.h"

#include <string>

namespace pkcs11
{

// The PKCS#11 view of a Rutoken that the system otherwise drives with APDUs: certificates and signing
// by certificate with GOST R 34.10-2001, no encryption.
class RuToken : public RuTokenEcp
{
  public:
    explicit RuToken(const std::string& readerName);

    // Records of this token are GOST R 34.10-2001 keys whatever the caller asks.
    void addKeyToList(std::uint8_t id, const ByteVector& keyInfo, bool forceGost2001, bool hasPassword,
                      bool isChangeable) override;
    // The keys that discovery finds on the token, likewise.
    void addKeyToList(const ByteVector& keyId, const ByteVector& recordData, bool hasPassword, bool isChangeable,
                      const X509& certificate, const ByteVector& publicValue) override;
    ParamCodeMap getGost3410AlgParams() const override;
    CK_MECHANISM_TYPE signAlgorithm(const AlgorithmId& signAlgorithm) override;
    CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                      const ByteVector& peerPublicKey, const AlgorithmId& cipher,
                                      bool encrypt) override;
    ByteVector encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv,
                       const AlgorithmId& cipher) override;
    ByteVector decrypt(CK_OBJECT_HANDLE key, const ByteVector& cipherText, ByteVector& iv,
                       const AlgorithmId& cipher) override;
};

} // namespace pkcs11
