#pragma once

#include "devices/pelmo2key/Pelmo2Key.h"

// The maker's signing device with a screen: the applet of Pelmo2Key, but it shows the signed
// attributes of a CMS signature to the user and hashes them itself, so it never signs raw data.
class Vizorel : public Pelmo2Key
{
  public:
    explicit Vizorel(std::string readerName);

    std::vector<Pkcs7> cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                               bool endian) override;
    // FunctionNotImplemented, without touching the device.
    std::vector<ByteVector> sign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                 bool endian) override;
    bool isTrustSignSupported() override { return true; }
    // False when the device refuses the size.
    bool setTrustSignFontSize(std::uint8_t size) override;
};
