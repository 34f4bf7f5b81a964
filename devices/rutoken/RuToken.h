#pragma once

#include "devices/token/AbstractToken.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pkcs11
{
class RuToken;
}

// The Rutoken ECP outside the 2.0 family, driven with its own APDUs: the user PIN is the global
// password 2, every key k has a local password 0x80 | k and a password, private-key and public-key
// object under 10 00 10 00, and its key-information record in C0 k of the application DF D0 01.
// Signatures and public keys travel with each half in the token's byte order.
class RuToken : public AbstractToken
{
  public:
    // Connects, checks the token's state and reads its serial, and disconnects.
    explicit RuToken(std::string readerName);

    ByteVector makePasswordHash(std::wstring_view password) const override;
    void setSecurityEnvironment(std::uint8_t keyReference, bool forVerification) override;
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

    void changePin(std::wstring_view pin) override;
    void deleteKey(const KeyRecord& key) override;
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;

    // Certificates live in the token's PKCS#11 view (createPkcs11Session).
    std::vector<X509> certificateList(CertType type) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override;
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    void importCertificate(const ByteVector& certificate, CertType type) override;
    void deleteCertificate(const ByteVector& certificate, CertType type) override;

    // The token's own steps.
    bool validate();
    void resetRights();
    // id 2 is the user PIN, any other id the local password of that key.
    void verifyPassword(std::uint8_t id, std::wstring_view password);
    void changePassword(std::uint8_t id, std::wstring_view password);
    // After a refused VERIFY: the tries query, whose answer raises InvalidPassword, KeyBlocked or,
    // for the PIN, PinBlocked.
    void handlePasswordError(std::uint8_t reference);
    void generateKeyPairImpl(std::uint8_t keyId, const AlgorithmId& signAlgorithm,
                             std::string_view paramSetOid);
    void deleteKeyImpl(std::uint8_t keyId);
    std::vector<std::uint8_t> keyFilesIds();
    std::uint8_t getNextKeyId();
    FileMeta getNextFile(bool first, const ByteVector& fileId);
    void createPasswordFile(std::uint8_t keyId);
    void createPrivateKeyFile(std::uint8_t keyId, std::uint8_t paramsCode);
    void createOpenKeyFile(std::uint8_t keyId, std::uint8_t paramsCode);
    void createDfFile();
    void createKeyInfoFile(const FileName& file, std::uint16_t size);
    static constexpr std::uint8_t pinFileId() { return 2; }
    // The token's PKCS#11 view on the Rutoken library, logged in with this store's PIN, for one operation.
    std::shared_ptr<pkcs11::RuToken> createPkcs11Session();

  protected:
    // The whole serial and the model data (GET DATA 01 89).
    ByteVector cardIdentity() override;

  private:
    // The identity of the connected token whose serial answer has just been read.
    ByteVector identityWith(ByteVector serial);
    // Walks the current DF; DeviceError (status 0) for a file id under two bytes, a repeated file or
    // more files than a DF holds.
    void forEachFile(const std::function<void(const FileMeta&)>& visit);
};
