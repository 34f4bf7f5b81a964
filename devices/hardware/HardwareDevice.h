#pragma once

#include "provider/keystore/KeyStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A device's package number: the maker's own devices below 100, outside makers' tokens by hundreds.
using PACKAGE = std::int32_t;

// What a device class is: its crypto type, chip and package.
struct DeviceInfo {
    std::string cryptoType;
    std::string chipType;
    PACKAGE package = 0;
};

// The key store of a device in a PC/SC reader: a key store with the device's identity and PIN-blocked
// flags. Every smart-card driver derives from it.
class HardwareDevice : public KeyStore
{
  public:
    std::string cryptoType() const override { return deviceInfo_.cryptoType; }
    KeyStoreType type() const override { return 0; }

    virtual bool isTrustSignSupported() { return false; }
    // False: the device shows no text of its own to confirm.
    virtual bool setTrustSignFontSize(std::uint8_t) { return false; }
    // InvalidTokenCPC: this device cannot hold a CSP key container.
    virtual void createCryptoProContainer();
    virtual bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                               const AlgorithmId& digest);

    std::string chipType() const { return deviceInfo_.chipType; }
    PACKAGE package() const { return deviceInfo_.package; }
    // The crypto type's short display name.
    std::string shortName() const;
    bool isUserPinBlocked() const { return userPinBlocked_; }
    bool isAdminPinBlocked() const { return adminPinBlocked_; }
    void setDeviceInfo(const DeviceInfo& info) { deviceInfo_ = info; }
    void setIsUserPinBlocked(bool value) { userPinBlocked_ = value; }
    void setIsAdminPinBlocked(bool value) { adminPinBlocked_ = value; }

    // Tries each opened device of the crypto type, in id order, that is still attached: true once
    // one of them leaves every entry of out filled.
    static bool cmsDecryptHardwareDevice(std::vector<ByteVector>& out, const std::vector<ByteVector>& envelopes,
                                         std::string_view cryptoType, const KeyStoreCache& stores);

  private:
    DeviceInfo deviceInfo_;
    bool userPinBlocked_ = false;
    bool adminPinBlocked_ = false;
};

// The first store in id order that is a device of that crypto type; DeviceNotFound with an empty serial.
std::shared_ptr<HardwareDevice> findHwDeviceByCryptoType(std::string_view cryptoType,
                                                         const KeyStoreCache& stores);

// True for the crypto types of HW_CRYPTO.
bool isHardwareDevice(std::string_view cryptoType);
