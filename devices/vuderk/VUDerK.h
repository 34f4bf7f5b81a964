#pragma once

#include "devices/token/AbstractToken.h"

#include <cstdint>
#include <map>
#include <string>

// The VU_DER K token: GOST R 34.10-2001 key pairs in numbered slots of the key application "VUDerDF"
// (user PIN 7F, the password of slot k at reference k - 1), key-information records C0 k and user
// certificates C1 k in the application DF D0 01, and signature checks on the token through public keys
// that one of its root keys certifies.
class VUDerK : public AbstractToken
{
  public:
    // A root key of the token: its private key, the reference under which the token checks the
    // certificates it signed, and its password reference.
    struct RootKey {
        std::uint8_t privateKeyRef;
        std::uint8_t publicKeyRef;
        std::uint8_t passwordRef;
    };

    // Connects, reads the PIN flag and the serial, and disconnects.
    explicit VUDerK(std::string readerName);

    ByteVector serialData() override;
    ParamCodeMap getGost3410AlgParams() const override;
    void login(std::wstring_view pin) override;
    void logout() noexcept override;
    std::shared_ptr<TokenKeyRecord> generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                    const AlgorithmId& signAlgorithm,
                                                    std::string_view paramSetOid,
                                                    std::wstring_view password) override;
    void verifyPassword(const KeyRecord& key, std::wstring_view password) override;
    void writeKeyInfoFile(const FileName& file, const ByteVector& data) override;
    void changePassword(const KeyRecord& key, std::wstring_view newPassword) override;
    void updateKeysInfoImpl() override;
    void setKey(const KeyRecord& key, std::wstring_view password) override;
    ByteVector getPublicKeyImpl(const KeyRecord& key) override;
    ByteVector signHash(const KeyRecord& key, const ByteVector& hash,
                        const AlgorithmId& signAlgorithm) override;
    void restoreEnvironment() noexcept override;
    void setSecurityEnvironment(std::uint8_t keyReference, bool forVerification) override;
    void setHashType(bool hashOnDevice) override;

    void changePin(std::wstring_view pin) override;
    void deleteKey(const KeyRecord& key) override;
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;

    // Kind 1: the user certificates of the keys; kinds 0, 2 and 3: FunctionNotImplemented.
    std::vector<X509> certificateList(CertType type) override;
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    // The token keeps no CA certificates: FunctionNotImplemented.
    void importCertificate(const ByteVector& certificate, CertType type) override;
    void deleteCertificate(const ByteVector& certificate, CertType type) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override;

    // The token's own steps.
    std::uint8_t getNextKeyId();
    // The files of D0 01 whose id begins with prefix, by the id's low byte.
    std::map<std::uint8_t, ByteVector> readFiles(std::uint8_t prefix);
    FileMeta getNextFile(bool first);
    void verifyPasswordHash(std::uint8_t reference, const ByteVector& hash);
    void createKeyInfoFile(const FileName& file, std::uint16_t size);
    static ByteVector getPublicKeyCertificate(const ByteVector& publicKey);
    // Gost3410ECParamsUnknown for a code without a root key.
    static RootKey getRootKey(std::uint8_t code);
    ByteVector signCertByRootKey(const ByteVector& body, const RootKey& root);
    void verifyCertSign(const ByteVector& body, const ByteVector& signature, const RootKey& root);

  private:
    // Selects the file of D0 01 when it exists, then deletes it.
    void deleteIfPresent(const FileName& file);
};
