/*
 * Keeps two views of the keys: the onDevice map, which stands for the hardware, and the key list
 * inherited from KeyStore, which updateKeysInfo refills from the map. Adding an entry to the map
 * does not touch the list, so a test can see whether the provider reread it. Both views share the
 * same KeyRecord objects, so an edit to a record shows in both at once. Public fields script the
 * results and failures and count the reads.
 */
#pragma once

#include "provider/engines/DigestEngine.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keystore/KeyStore.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// A key store for tests: the keys "on the device" are a map the test edits, every reread of the key
// list is counted, certificate lists come from a map per kind (also counted), and signing returns a
// scripted signature per item. Operations the tests do not exercise refuse with FunctionNotImplemented.
class StubKeyStore : public KeyStore
{
  public:
    explicit StubKeyStore(std::string id = "stub", KeyStoreType kind = 0, std::string crypto = "std")
        : kind_(kind), crypto_(std::move(crypto))
    {
        setId(id);
    }

    std::map<std::string, std::shared_ptr<KeyRecord>> onDevice;
    std::map<CertType, std::vector<X509>> certificatesOnDevice;
    std::vector<ByteVector> signatures;
    int keyReads = 0;
    int certificateReads = 0;
    bool pinSet = false;
    std::string failClearCache; // what() of an exception clearCache raises, when not empty

    // Puts a key without a certificate in the map, replacing one with the same alias. The returned
    // pointer is the stored record itself, so later edits through it count as edits on the device.
    std::shared_ptr<KeyRecord> put(const std::string& alias, std::uint64_t externalId = 0,
                                   const AlgorithmId& algorithm = GOST_R_3410_2001,
                                   const std::string& crypto = "std")
    {
        auto key = std::make_shared<KeyRecord>(alias, algorithm, "1.2.643.2.2.35.1", crypto, X509());
        key->setExternalId(externalId);
        onDevice[alias] = key;
        return key;
    }

    std::string cryptoType() const override { return crypto_; }
    KeyStoreType type() const override { return kind_; }
    bool isPinSet() override { return pinSet; }
    // Besides caching the PIN this raises the flag that isPinSet reports; changePin replaces the
    // cached PIN and leaves the flag alone.
    void setPin(std::wstring_view pin) override
    {
        deleteCachedPin();
        setCachedPin(pin);
        pinSet = true;
    }
    void changePin(std::wstring_view pin) override { setCachedPin(pin); }
    void setKeyPassword(const KeyRecord& key, std::wstring_view password) override
    {
        deleteCachedPassword(key.alias());
        setCachedPassword(key.alias(), password);
    }
    void createNewKey(std::string_view alias, std::uint16_t systemId, const AlgorithmId& algorithm,
                      std::string_view paramSetOid, std::string_view cryptoType, std::wstring_view) override
    {
        auto key = std::make_shared<KeyRecord>(alias, algorithm, paramSetOid, cryptoType, X509());
        key->setSystemId(systemId);
        onDevice[std::string(alias)] = key;
        // When a test fills newIdAfterCreate, the store's id changes once the key is in the map;
        // while it is empty the id stays.
        if (!newIdAfterCreate.empty())
            setId(newIdAfterCreate);
    }
    std::string newIdAfterCreate;
    void setKeyExternalId(const KeyRecord& key, std::uint64_t externalId) override
    {
        // The argument supplies only the alias, and the record in the map is the one changed. An
        // unknown alias throws std::out_of_range.
        onDevice.at(key.alias())->setExternalId(externalId);
    }
    void changeKeyAlias(const KeyRecord& key, std::string_view alias) override
    {
        // The local pointer keeps the record alive across the erase. The order matters because key
        // may be this very record: once setAlias has run, key.alias() would give the new name and
        // the old entry would not be found.
        auto record = onDevice.at(key.alias());
        onDevice.erase(key.alias());
        record->setAlias(alias);
        onDevice[record->alias()] = record;
    }
    void changeKeyPass(const KeyRecord& key, std::wstring_view password) override
    {
        setCachedPassword(key.alias(), password);
    }
    void deleteKey(const KeyRecord& key) override
    {
        // A missing key is ignored here, unlike in the two methods above that use at(). The record
        // leaves the key list first, because erasing the entry invalidates found.
        if (const auto found = onDevice.find(key.alias()); found != onDevice.end()) {
            removeKeyRecord(found->second);
            onDevice.erase(found);
        }
    }
    std::shared_ptr<DigestEngine> digestEngine() override { return getDigestEngine("std"); }
    ByteVector importUserCertificate(const KeyRecord&, const ByteVector&) override
    {
        throw FunctionNotImplemented();
    }
    void deleteUserCertificate(const KeyRecord&) override { throw FunctionNotImplemented(); }
    void importCertificate(const ByteVector&, CertType) override { throw FunctionNotImplemented(); }
    void deleteCertificate(const ByteVector&, CertType) override { throw FunctionNotImplemented(); }
    std::vector<Pkcs7> signByCert(const X509&, const std::vector<pkcs9::Attributes>&, bool) override
    {
        throw FunctionNotImplemented();
    }
    std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector&, bool) override
    {
        throw FunctionNotImplemented();
    }
    X509 findCertificateByKey(const KeyRecord& key) override { return key.x509(); }
    void clearCache() override
    {
        // Throws before the base class clears anything, so cached data survive a scripted failure.
        if (!failClearCache.empty())
            throw std::runtime_error(failClearCache);
        KeyStore::clearCache();
    }
    bool verifySign(const ByteVector&, const ByteVector&, const ByteVector&, const AlgorithmId&,
                    std::string_view, bool) override
    {
        throw FunctionNotImplemented();
    }
    ByteVector getPublicKey(const KeyRecord&) override { return publicKeyBytes; }
    ByteVector publicKeyBytes;
    std::vector<X509> certificateList(CertType type) override
    {
        ++certificateReads;
        // A kind the test never filled yields an empty list, since operator[] creates the entry.
        return certificatesOnDevice[type];
    }
    void updateKeysInfo() override
    {
        // Clearing first keeps deleted keys from lingering and present ones from being added
        // twice. The map hands the keys over sorted by alias.
        ++keyReads;
        clearKeysList();
        for (const auto& [alias, key] : onDevice)
            addKeyRecord(key);
    }
    std::vector<ByteVector> sign(const KeyRecord&, const std::vector<ByteVector>& data, bool) override
    {
        std::vector<ByteVector> out;
        // The scripted signatures repeat when there are more items: two signatures and five items
        // give 0, 1, 0, 1, 0. At least one must be set before signing any item, because the index
        // is taken modulo their number.
        for (std::size_t i = 0; i < data.size(); ++i)
            out.push_back(signatures.at(i % signatures.size()));
        return out;
    }

  private:
    KeyStoreType kind_;
    std::string crypto_;
};
