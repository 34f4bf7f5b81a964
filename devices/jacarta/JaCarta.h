#pragma once

#include "devices/token/AbstractToken.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The four bytes naming an attribute of an applet object.
using JaCartaAttribute = std::array<std::uint8_t, 4>;

namespace jacarta_attributes
{
inline constexpr JaCartaAttribute ATTR_PASS_COUNTER{0xC2, 0xC2, 0xC2, 0xC2};
inline constexpr JaCartaAttribute ATTR_PASS_HASH{0xC1, 0xC1, 0xC1, 0xC1};
inline constexpr JaCartaAttribute ATTR_META_INF{0xC0, 0xC0, 0xC0, 0xC0};
inline constexpr JaCartaAttribute ATTR_PUBLIC_KEY_DATA{0x11, 0x00, 0x00, 0x00};
inline constexpr JaCartaAttribute ATTR_PUBLIC_KEY_IS_TEMP{0x74, 0x65, 0x6D, 0x70};
inline constexpr JaCartaAttribute ATTR_PUBLIC_KEY_OID{0x01, 0x10, 0x32, 0xC4};
inline constexpr JaCartaAttribute ATTR_PUBLIC_KEY_VALUE_LEN{0x61, 0x01, 0x00, 0x00};
} // namespace jacarta_attributes

// Object types of the applet's store.
inline constexpr std::uint8_t JACARTA_PRIVATE_KEY = 1;
inline constexpr std::uint8_t JACARTA_PUBLIC_KEY = 2;

// The parameter-set codes the applet knows.
const ParamCodeMap& gost3410AlgParamG();

// The GOST applet of a JaCarta token: GOST R 34.10-2001 keys as private-key objects with odd ids k
// (their public keys at k + 1), the key record, key-password hash and try counter as attributes of the
// private key. The key password is checked on the host; the card only knows the user PIN.
class JaCarta : public AbstractToken
{
  public:
    // Connects, checks that the applet is there and initialised, takes the PIN flag and the serial,
    // and disconnects.
    explicit JaCarta(std::string readerName);

    void changePin(std::wstring_view pin) override;
    void deleteKey(const KeyRecord& key) override;
    std::vector<X509> certificateList(CertType type) override;
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    void importCertificate(const ByteVector& certificate, CertType type) override;
    void deleteCertificate(const ByteVector& certificate, CertType type) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override;
    std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector& certificate, bool useCache) override;
    X509 findCertificateByKey(const KeyRecord& key) override;
    void writeKeyInfoFile(const FileName& file, const ByteVector& data) override;
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;
    ByteVector makePasswordHash(std::wstring_view password) const override;
    ByteVector serialData() override;
    ParamCodeMap getGost3410AlgParams() const override;
    void writeKeyRecord(const TokenKeyRecord& record) override;
    void login(std::wstring_view pin) override;
    void logout() noexcept override;
    std::shared_ptr<TokenKeyRecord> generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                    const AlgorithmId& signAlgorithm,
                                                    std::string_view paramSetOid,
                                                    std::wstring_view password) override;
    void verifyPassword(const KeyRecord& key, std::wstring_view password) override;
    void changePassword(const KeyRecord& key, std::wstring_view newPassword) override;
    void updateKeysInfoImpl() override;
    void setKey(const KeyRecord& key, std::wstring_view password) override;
    ByteVector getPublicKeyImpl(const KeyRecord& key) override;
    ByteVector signHash(const KeyRecord& key, const ByteVector& hash,
                        const AlgorithmId& signAlgorithm) override;

    // Key generation and removal on the card; a driver that reaches the token otherwise replaces them.
    // generateKeyPairImpl returns the id the card gave, DeviceError (status 0) when it is not keyId.
    virtual std::uint8_t generateKeyPairImpl(std::uint8_t keyId, std::string_view paramSetOid);
    virtual void deleteKeyImpl(std::uint8_t keyId);

    // The applet's own commands.
    void selectApplet();
    // At least 24 bytes, else apdu::CardNotFormatted.
    ByteVector getAppletData();
    ByteVector getChipData();
    void returnToGuestMode();
    void verifyUserPin(std::wstring_view pin);
    void changeUserPin(std::wstring_view oldPin, std::wstring_view newPin);
    // InvalidPassword with the tries left, or PinBlocked.
    [[noreturn]] void handlePinError();
    // The smallest odd id no private key uses.
    std::uint8_t getNextKeyId();
    // A fresh try counter (limit 16, none failed) and the password's hash.
    void changePassword(std::uint8_t keyId, std::wstring_view password);
    // With ignoreErrors a card's refusal reads as an empty value; a PC/SC failure still propagates.
    ByteVector readAttribute(std::uint8_t objectId, const JaCartaAttribute& attribute, bool ignoreErrors);
    void writeAttribute(std::uint8_t objectId, const JaCartaAttribute& attribute, const ByteVector& value);
    // Ids of the objects of a type, in the card's order; with an attribute, only those where it is set.
    std::vector<std::uint8_t> getObjectsIds(std::uint8_t type,
                                            const std::optional<JaCartaAttribute>& attribute);
    std::uint8_t createPublicKey();
    void deleteObject(std::uint8_t objectId, bool ignoreErrors);

    // The device self test: the four known-answer checks, stopping at the first that fails.
    bool validate();
    bool checkSign();
    bool checkCrypt();
    bool checkRandom();
    bool checkAuthentication();
    static constexpr std::uint8_t pinFileId() { return 0x7F; }

  private:
    // A self-test command's answer equals what a genuine device gives.
    bool knownAnswer(std::uint8_t p1, const ByteVector& input, const ByteVector& expected);
    ByteVector appletCommand(std::uint8_t ins, std::uint8_t p1, const ByteVector& data = {});
};
