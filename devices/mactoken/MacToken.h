#pragma once

#include "devices/hardware/DeviceKeySigner.h"
#include "devices/hardware/HardwareDevice.h"

#include <string>

// The maker's MAC token: a device without user keys that checks and changes the user's PIN and signs
// confirmations with a key of its own. Every operation connects to the reader anew.
class MacToken : public HardwareDevice, public DeviceKeySigner
{
  public:
    explicit MacToken(std::string readerName);

    KeyStoreType type() const override { return 3; }
    std::string name() const { return readerName_; }
    // The serial as four pairs of digits joined by hyphens; "--------" beyond eight digits.
    std::string serial() const;
    // The serial's first four bytes, in stored order or reversed.
    ByteVector serialData(bool storedOrder) const override;

    bool isPinSet() override;
    void setPin(std::wstring_view pin) override;
    void changePin(std::wstring_view pin) override;
    SecretWString defaultUserPin() const override;
    // The token's signature over the DER of the attributes, made with its device key.
    ByteVector signByDeviceKey(const pkcs9::Attributes& attributes) override;

    // The token holds no keys or certificates: these throw FunctionNotImplemented at once.
    void setKeyPassword(const KeyRecord& key, std::wstring_view password) override;
    void createNewKey(std::string_view alias, std::uint16_t systemId, const AlgorithmId& signAlgorithm,
                      std::string_view paramSetOid, std::string_view cryptoType, std::wstring_view password) override;
    void setKeyExternalId(const KeyRecord& key, std::uint64_t externalId) override;
    void changeKeyAlias(const KeyRecord& key, std::string_view alias) override;
    void changeKeyPass(const KeyRecord& key, std::wstring_view password) override;
    void deleteKey(const KeyRecord& key) override;
    std::shared_ptr<DigestEngine> digestEngine() override;
    std::vector<Pkcs7> cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                               bool endian) override;
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    void importCertificate(const ByteVector& certificate, CertType type) override;
    void deleteCertificate(const ByteVector& certificate, CertType type) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override;
    std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector& certificate, bool useCache) override;
    X509 findCertificateByKey(const KeyRecord& key) override;
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) override;
    ByteVector getPublicKey(const KeyRecord& key) override;
    std::vector<X509> certificateList(CertType type) override;
    void updateKeysInfo() override;
    std::vector<ByteVector> sign(const KeyRecord& key, const std::vector<ByteVector>& data, bool endian) override;

  private:
    std::string readerName_;
};

// Where the MAC token's PKCS#11 library would be; the token needs none, so nothing is kept.
void setMacTokenPkcs11Path(std::string_view path);
