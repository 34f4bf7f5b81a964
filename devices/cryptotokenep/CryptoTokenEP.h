#pragma once

#include "devices/jacarta/JaCarta.h"
#include "pkcs11/helper/Helper.h"

#include <memory>
#include <string>

class Pkcs11;

// The JaCarta PKCS#11 library from the first of its places that loads: the framework folder, then the
// two framework bundles beside it. Each that loads stays loaded.
std::shared_ptr<Pkcs11> pkcs11Wrapper();
// The places pkcs11Wrapper tries, in order.
std::vector<std::string> jaCartaModulePaths();

// A JaCarta GOST token on a machine with the JaCarta PKCS#11 library: the applet's key list, key
// passwords, public keys and verification over APDUs, but login, PIN change, certificates, key
// generation and deletion and signing through the library, on the slot whose token serial is the
// store's id. Key objects carry CKA_ID 00 k.
class CryptoTokenEP : public JaCarta
{
  public:
    // The applet's checks, then the library must show a token with the card's serial.
    explicit CryptoTokenEP(std::string readerName);
    ~CryptoTokenEP() override;

    void changePin(std::wstring_view pin) override;
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    void importCertificate(const ByteVector& certificate, CertType type) override;
    void deleteCertificate(const ByteVector& certificate, CertType type) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override;
    std::vector<X509> certificateList(CertType type) override;
    void login(std::wstring_view pin) override;
    void logout() noexcept override;
    void updateKeysInfoImpl() override;
    ByteVector signHash(const KeyRecord& key, const ByteVector& hash, const AlgorithmId& signAlgorithm) override;
    std::uint8_t generateKeyPairImpl(std::uint8_t keyId, std::string_view paramSetOid) override;
    void deleteKeyImpl(std::uint8_t keyId) override;

    // CKM_GOSTR3410 for the GOST R 34.10-2001 algorithms; UnsupportedAlgorithm otherwise.
    CK_MECHANISM_TYPE signAlgorithm(const AlgorithmId& signAlgorithm) const;

  private:
    // The session of the current login; std::logic_error outside one.
    pkcs11::Helper& session() const;

    std::shared_ptr<pkcs11::Helper> session_;
};
