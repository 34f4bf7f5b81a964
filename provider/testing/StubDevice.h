/*
 * Presents a stub store as a hardware device by holding one rather than inheriting from it. Keys,
 * the PIN flag and the digest engine come from the held store, while the key list, cached PIN and
 * cached passwords belong to the device object. A test therefore edits the state through backing()
 * and then has the device reread its keys. Operations that would change or use a key on real
 * hardware mostly throw FunctionNotImplemented.
 */
#pragma once

#include "devices/hardware/HardwareDevice.h"
#include "provider/testing/StubKeyStore.h"

// A device for tests: the stub store's behaviour with a device identity; the kind is 0 or, for the MAC
// token, 3.
class StubDevice : public HardwareDevice
{
  public:
    // The id is copied into the store, not moved, because the body still needs it. The kind stays
    // with the device; the store keeps its own default.
    StubDevice(std::string id, DeviceInfo info, KeyStoreType kind = 0) : kind_(kind), store_(id)
    {
        setId(id);
        setDeviceInfo(info);
    }
    KeyStoreType type() const override { return kind_; }

    bool isPinSet() override { return store_.isPinSet(); }
    // Caches the PIN in the device only. The flag isPinSet reads lives in the store, so a test
    // changes it through backing().
    void setPin(std::wstring_view pin) override { setCachedPin(pin); }
    void changePin(std::wstring_view pin) override { setCachedPin(pin); }
    void setKeyPassword(const KeyRecord& key, std::wstring_view password) override
    {
        setCachedPassword(key.alias(), password);
    }
    void createNewKey(std::string_view, std::uint16_t, const AlgorithmId&, std::string_view, std::string_view,
                      std::wstring_view) override
    {
        throw FunctionNotImplemented();
    }
    void setKeyExternalId(const KeyRecord&, std::uint64_t) override { throw FunctionNotImplemented(); }
    void changeKeyAlias(const KeyRecord&, std::string_view) override { throw FunctionNotImplemented(); }
    void changeKeyPass(const KeyRecord&, std::wstring_view) override { throw FunctionNotImplemented(); }
    void deleteKey(const KeyRecord&) override { throw FunctionNotImplemented(); }
    std::shared_ptr<DigestEngine> digestEngine() override { return store_.digestEngine(); }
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
    bool verifySign(const ByteVector&, const ByteVector&, const ByteVector&, const AlgorithmId&,
                    std::string_view, bool) override
    {
        throw FunctionNotImplemented();
    }
    ByteVector getPublicKey(const KeyRecord&) override { throw FunctionNotImplemented(); }
    std::vector<X509> certificateList(CertType) override { return {}; }
    // Rebuilds the device's own list straight from the store's map, so the store's keyReads does
    // not move. The records are shared, not copied: a change to one made through backing() shows
    // here without a reread.
    void updateKeysInfo() override
    {
        clearKeysList();
        for (const auto& [alias, key] : store_.onDevice)
            addKeyRecord(key);
    }
    std::vector<ByteVector> sign(const KeyRecord&, const std::vector<ByteVector>&, bool) override
    {
        throw FunctionNotImplemented();
    }

    void clearCache() override
    {
        // The failure text is set on the backing store. Throwing comes first, so a failed call
        // leaves the device's cache as it was.
        if (!store_.failClearCache.empty())
            throw std::runtime_error(store_.failClearCache);
        KeyStore::clearCache();
    }

    // The keys and PIN state behind the device.
    StubKeyStore& backing() { return store_; }

  private:
    KeyStoreType kind_;
    StubKeyStore store_;
};
