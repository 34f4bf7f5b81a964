#pragma once

#include "pkcs11/token/Pkcs11Token.h"

#include <memory>
#include <string>
#include <string_view>

class DynamicLibrary;

// A JaCarta GOST 2.0 token through the JaCarta PKCS#11 library: GOST R 34.10-2012 (256-bit) keys on the
// CryptoPro set A, the PIN as UTF-8, PIN tries from the card's chip data, hashing and verification on
// the token.
class CryptoTokenEP2 : public Pkcs11Token
{
  public:
    // Loads the JaCarta library and its support library and takes the slot whose description names the
    // reader and whose token is a JaCarta GOST 2.0; DeviceNotFound when none is.
    // The administrator PIN is the caller's setting: none by default, and none is built in.
    explicit CryptoTokenEP2(const std::string& readerName, std::wstring_view adminPin = {});
    ~CryptoTokenEP2() override;

    std::shared_ptr<DigestEngine> digestEngine() override;
    // Verifies on the token: the token hashes without a login, and the key goes in as a temporary public
    // session object without a login; a security-officer login follows only when the token refuses that
    // (CKR_USER_NOT_LOGGED_IN) and an administrator PIN was given.
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;
    ByteVector makePasswordHash(std::wstring_view password) const override;
    ByteVector serialData() override;
    ParamCodeMap getGost3410AlgParams() const override;
    CK_MECHANISM_TYPE signAlgorithm(const AlgorithmId& signAlgorithm) override;
    CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                      const ByteVector& peerPublicKey, const AlgorithmId& cipher,
                                      bool encrypt) override;
    ByteVector encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv,
                       const AlgorithmId& cipher) override;
    ByteVector decrypt(CK_OBJECT_HANDLE key, const ByteVector& cipherText, ByteVector& iv,
                       const AlgorithmId& cipher) override;
    // Try limit minus tries failed, from the chip data; 16 for a card that does not know the command.
    int pinTries() override;

    // The 32 bytes of the card's chip data (apdu::CardNotFormatted for any other length).
    ByteVector getChipData();

    // The support library, loaded with the first token and kept for the life of the process.
    static std::shared_ptr<DynamicLibrary> supportLibrary();

  private:
    PinBytes adminPin_;
};
