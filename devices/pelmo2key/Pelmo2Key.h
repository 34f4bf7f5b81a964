#pragma once

#include "devices/token/AbstractToken.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

// The maker's card applet: GOST R 34.10-2001 keys in files of the application DF D0 01, a store PIN
// (reference 7F) and a password per key (reference k - 1 for the key file 00 k), key descriptions in
// C0 k records and, from older software, in two packed XML documents with their copies.
class Pelmo2Key : public AbstractToken
{
  public:
    // Connects, checks that the applet is initialised, reads serial and chip, and disconnects.
    explicit Pelmo2Key(std::string readerName);

    // The package number from the reader name and the chip text (UnknownDevice for an unknown chip).
    PACKAGE getPackage(std::string_view chipType) const;
    bool ruTokenMagistraCard() const;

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

    // The applet keeps no certificates: FunctionNotImplemented.
    std::vector<X509> certificateList(CertType type) override;
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    void importCertificate(const ByteVector& certificate, CertType type) override;
    void deleteCertificate(const ByteVector& certificate, CertType type) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override;
    std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector& certificate, bool useCache) override;
    X509 findCertificateByKey(const KeyRecord& key) override;

    // The applet's own steps.
    void verifyPassword(std::uint8_t reference, std::wstring_view password);
    void changePassword(std::uint8_t reference, std::wstring_view newPassword);
    void createPasswordFile(std::uint8_t reference);
    void createKeyFile(std::uint8_t keyId, std::uint8_t paramsCode);
    void createOpenKeyFile(std::uint8_t fileId, std::uint8_t paramsCode);
    std::uint8_t getNextKeyId();
    std::vector<std::uint8_t> keyFilesIds();
    FileMeta getNextFile(bool first);
    void rewriteKeysInfo();
    // The key list; with a map, the C0 records by key id and the two documents are handed out too.
    void updateKeysInfoImpl(std::map<std::uint8_t, ByteVector>* records, std::string* firstDocument,
                            std::string* secondDocument);
    std::uint8_t selectPublicKey(const ByteVector& publicKey, std::uint8_t paramsCode);
    void createPublicKey(std::uint8_t fileId, std::uint8_t paramsCode, const ByteVector& publicKey);
    bool fileContainPublicKey(const ByteVector& publicKey);

    // Key-information files (records and packed documents with their copies).
    void createKeyInfoFile(const FileName& file, std::size_t length);
    std::string readGlobalKeysInfoFile(const FileName& main, const FileName& copy);
    void addGlobalKeysInfo(const std::string& document);
    void writeGlobalKeysInfoFile(const std::string& document, const FileName& main, const FileName& copy);

  protected:
    // The whole serial answer and the chip text.
    ByteVector cardIdentity() override;
    // The signature answer with each half reversed; DeviceError (status 0) for an empty or odd answer.
    static ByteVector signatureFromCard(const ByteVector& answer);

  private:
    // The whole contents of a key-information file, none when it is missing.
    std::optional<ByteVector> keyInfoFileContents(const FileName& file);
    // The answer to 80 FE <query> 00, asked up to ten times while the applet says it is not ready.
    ByteVector readyAnswer(std::uint8_t query);
    // Walks the current DF, first file to last; DeviceError (status 0) when the card repeats a file or
    // lists more files than a DF can hold.
    void forEachFile(const std::function<void(const FileMeta&)>& visit);
    std::uint8_t securityByte() const { return hasPinCode() ? 0x7F : 0x00; }
};

// The key-information documents and their copies in D0 01.
inline const FileName KEYS_FILE_NAME{0xA0, 0x01};
inline const FileName KEYS_COPY_FILE_NAME{0xA0, 0x02};
inline const FileName KEYS_FILE_2_NAME{0xA0, 0x03};
inline const FileName KEYS_COPY_FILE_2_NAME{0xA0, 0x04};

// Path from the MF to a file of the application DF.
FileName inApplication(const FileName& file);
