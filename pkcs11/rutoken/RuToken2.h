#pragma once

#include "pkcs11/rutoken/RuTokenEcp.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The Rutoken ECP 2.0: GOST R 34.10-2012 keys of both sizes and RSA keys, and the key agreement,
// key wrapping and content cipher of CMS encryption.
class RuToken2 : public RuTokenEcp
{
  public:
    explicit RuToken2(const std::string& readerName);

    void createNewRsaKey(std::string_view alias, std::uint16_t systemId, std::wstring_view password,
                         std::uint16_t bits) override;
    // std::invalid_argument for a size outside 512..2048 or off the 256-bit steps, before the token is touched.
    std::shared_ptr<pkcs11::KeyRecord> generateRsaKeyPair(std::string_view alias, std::uint16_t systemId,
                                                          std::wstring_view password, std::uint16_t bits);
    RsaPublicKey getRsaPublicKey(const KeyRecord& key) override;
    std::vector<ByteVector> rsaSign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                    const std::vector<AlgorithmId>& digests) override;
    bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                       const AlgorithmId& digest) override;

    ParamCodeMap getGost3410AlgParams() const override;
    CK_MECHANISM_TYPE signAlgorithm(const AlgorithmId& signAlgorithm) override;
    CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                      const ByteVector& peerPublicKey, const AlgorithmId& cipher,
                                      bool encrypt) override;
    ByteVector encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv,
                       const AlgorithmId& cipher) override;
    ByteVector decrypt(CK_OBJECT_HANDLE key, const ByteVector& cipherText, ByteVector& iv,
                       const AlgorithmId& cipher) override;
    bool canWrapContentKey() const override { return true; }
    void wrapContentKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peerPublicKey,
                        const AlgorithmId& cipher, CK_OBJECT_HANDLE contentKey) override;

  private:
    // The key-encryption key agreed with the peer, for wrapping or unwrapping.
    CK_OBJECT_HANDLE agreeKek(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peerPublicKey,
                              const AlgorithmId& cipher, bool encrypt);
};

// The 2100 variant: a RuToken2 with its own device information.
class RuToken2100 : public RuToken2
{
  public:
    explicit RuToken2100(const std::string& readerName);
};
