#pragma once

#include "devices/hardware/FileName.h"
#include "devices/hardware/HardwareDevice.h"
#include "devices/pcsc/SCardProvider.h"
#include "devices/token/SelectMode.h"
#include "provider/keys/TokenKeyRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The base of the smart cards and USB tokens driven with APDUs. Every public key-store operation opens
// its scope guards and checks what it can before the per-device steps below run, so a driver only
// supplies those steps. The card is connected only for the length of one operation.
class AbstractToken : public HardwareDevice
{
  public:
    explicit AbstractToken(std::string readerName = {});
    ~AbstractToken() override;

    // Connection. disconnect and endTransaction never throw.
    void connect();
    void disconnect() noexcept;
    void beginTransaction();
    void endTransaction() noexcept;
    std::string name() const { return readerName_; }
    apdu::Response executeCommand(const apdu::Command& command, bool noCheck);
    // For a command the device answers only once the user has acted on the device itself: it is waited
    // for longer than the card's own work.
    apdu::Response executeCommandAwaitingUser(const apdu::Command& command, bool noCheck);

    // ISO 7816-4 file operations on the connected card.
    bool selectFile(const ByteVector& idOrNameOrPath, bool allowNotFound, select_file::SELECT_MODE mode);
    // The FCP of the file; an empty FileMeta when it does not exist.
    FileMeta getFileMeta(const FileName& file, select_file::SELECT_MODE mode);
    void createFile(const ByteVector& fcp);
    void createFile(std::string_view fcpHex);
    // An empty name activates the current file.
    void activateFile(const FileName& file);
    bool deleteFile(const FileName& file, bool allowNotFound);
    void changeReferenceData(std::uint8_t reference, const ByteVector& newData);
    // The current EF's first count bytes, read in 240-byte pieces.
    ByteVector readBinaryData(std::uint16_t count);
    // std::invalid_argument above 65535 bytes, before anything is sent.
    void writeBinaryData(const ByteVector& data);

    // Per-device steps. restoreEnvironment and logout must never throw.
    virtual void addKeyToList(std::uint8_t id, const ByteVector& keyInfo, bool forceGost2001,
                              bool hasPassword, bool isChangeable);
    virtual ByteVector makePasswordHash(std::wstring_view password) const;
    virtual void restoreEnvironment() noexcept {}
    virtual void setSecurityEnvironment(std::uint8_t /*keyReference*/, bool /*forVerification*/) {}
    virtual void setHashType(bool /*hashOnDevice*/) {}
    virtual ByteVector serialData() = 0;
    virtual ParamCodeMap getGost3410AlgParams() const = 0;
    virtual void writeKeyRecord(const TokenKeyRecord& record);
    virtual void login(std::wstring_view pin) = 0;
    virtual void logout() noexcept = 0;
    virtual std::shared_ptr<TokenKeyRecord> generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                            const AlgorithmId& signAlgorithm,
                                                            std::string_view paramSetOid,
                                                            std::wstring_view password) = 0;
    virtual void verifyPassword(const KeyRecord& key, std::wstring_view password) = 0;
    // FunctionNotImplemented unless the device keeps key-information files.
    virtual void writeKeyInfoFile(const FileName& file, const ByteVector& data);
    virtual void changePassword(const KeyRecord& key, std::wstring_view newPassword) = 0;
    virtual void updateKeysInfoImpl() = 0;
    virtual void setKey(const KeyRecord& key, std::wstring_view password) = 0;
    virtual ByteVector getPublicKeyImpl(const KeyRecord& key) = 0;
    // The signature in the order X509 and Pkcs7 expect.
    virtual ByteVector signHash(const KeyRecord& key, const ByteVector& hash,
                                const AlgorithmId& signAlgorithm) = 0;

    // Key-store operations common to every token.
    bool isPinSet() override;
    void setPin(std::wstring_view pin) override;
    void setKeyPassword(const KeyRecord& key, std::wstring_view password) override;
    void createNewKey(std::string_view alias, std::uint16_t systemId, const AlgorithmId& signAlgorithm,
                      std::string_view paramSetOid, std::string_view cryptoType,
                      std::wstring_view password) override;
    void setKeyExternalId(const KeyRecord& key, std::uint64_t externalId) override;
    void changeKeyAlias(const KeyRecord& key, std::string_view alias) override;
    void changeKeyPass(const KeyRecord& key, std::wstring_view password) override;
    std::shared_ptr<DigestEngine> digestEngine() override;
    std::vector<Pkcs7> cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                               bool endian) override;
    std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector& certificate, bool useCache) override;
    X509 findCertificateByKey(const KeyRecord& key) override;
    ByteVector getPublicKey(const KeyRecord& key) override;
    void updateKeysInfo() override;
    std::vector<ByteVector> sign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                 bool endian) override;
    void createCryptoProContainer() override;

    // Host hashes of the items, in order, with the digest algorithm and the endian flag's parameter set.
    std::vector<ByteVector> computeHash(const std::vector<ByteVector>& data,
                                        const AlgorithmId& digestAlgorithm, bool endian);

  protected:
    // The key record a token store holds (std::bad_cast for any other kind of record).
    static TokenKeyRecord tokenRecord(const KeyRecord& key);

    // What tells this card from another of its family, read from the connected card: the serial
    // answer, and more where the family has more. A different card in the same reader, also one that
    // copies the serial the store id shows, answers differently.
    virtual ByteVector cardIdentity();
    // Called once by the constructor, connected: the card this store is made for, its identity as the
    // constructor has just read it.
    void rememberCard(ByteVector identity);
    // Called by login after the card is connected and held, before any PIN or password goes to it:
    // another card in the reader wipes the cached PIN and passwords and raises DeviceNotFound.
    void confirmCard();

  private:
    SCardProvider provider_;
    std::string readerName_;
    ByteVector identity_;
};

// Whether a device-information answer says the device is ready: at least 4 bytes, and a third byte
// other than 0 when it begins with A0 00.
bool checkDeviceInfo(const ByteVector& info);
