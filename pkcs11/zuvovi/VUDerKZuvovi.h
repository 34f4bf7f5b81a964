#pragma once

#include "pkcs11/token/Pkcs11Token.h"

#include <string>

// The ZE_ZIZ O Dadozu token, reached through the system's own PKCS#11 module: UTF-8 PINs and
// passwords, the module's signing, key-transport and content-cipher mechanisms, its hashes on the
// software slot, and the user PIN's tries in the token flags.
class VUDerKZuvovi : public Pkcs11Token
{
  public:
    // Loads the module (Pkcs11LoadError) and reads the token's identity from the slot of the reader:
    // DeviceNotFound without one, apdu::CardNotFormatted for a serial of fewer than 6 characters.
    explicit VUDerKZuvovi(const std::string& readerName);
    ~VUDerKZuvovi() override;

    ByteVector makePasswordHash(std::wstring_view password) const override;
    SecretWString defaultUserPin() const override;
    std::shared_ptr<DigestEngine> digestEngine() override;
    ByteVector serialData() override;
    ParamCodeMap getGost3410AlgParams() const override;
    CK_MECHANISM_TYPE signAlgorithm(const AlgorithmId& signAlgorithm) override;
    std::string pkcs11Serial() override { return pkcs11Serial_; }
    int pinTries() override;

    // A password with a non-ASCII character is also tried as the hash of its Windows-1251 bytes; the
    // first, failed check then costs no try.
    void verifyPassword(const KeyRecord& key, std::wstring_view password) override;
    // Through the module on its software slot, without login.
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& signAlgorithm, std::string_view paramSet, bool endian) override;

    CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                      const ByteVector& peerPublicKey, const AlgorithmId& cipher,
                                      bool encrypt) override;
    ByteVector encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv,
                       const AlgorithmId& cipher) override;
    ByteVector decrypt(CK_OBJECT_HANDLE key, const ByteVector& cipherText, ByteVector& iv,
                       const AlgorithmId& cipher) override;
    bool canWrapContentKey() const override { return true; }
    // A key-encryption key agreed with CryptoPro diversification by a fresh UKM wraps the content key
    // (UKM || key || MAC), which the recipient's key transport opens.
    void wrapContentKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peerPublicKey,
                        const AlgorithmId& cipher, CK_OBJECT_HANDLE contentKey) override;

  private:
    std::string pkcs11Serial_;
};
