/*
 * Checks how cmsDecryptHardwareDevice chooses a device for a batch of encrypted messages. The stub
 * devices add their id to a list owned by the fixture, so a test can compare the order of attempts
 * as well as the output. The devices sit both in the store cache and behind fake readers, because
 * a cached device that no reader yields ends in DeviceNotFound.
 */
#include "devices/hardware/HardwareDevice.h"

#include "provider/errors/ProviderErrors.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/StubDevice.h"
#include "provider/testing/StubKeyStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A device that fills every entry with its own id, or leaves them empty.
class DecryptingDevice : public StubDevice
{
  public:
    DecryptingDevice(const std::string& id, bool decrypts, std::vector<std::string>& calls)
        : StubDevice(id, DeviceInfo{"rutoken", "RUTOKEN_ECP", 101}), decrypts_(decrypts), calls_(calls)
    {
    }
    void cmsDecrypt(std::vector<ByteVector>& out, const std::vector<ByteVector>& messages) override
    {
        const std::string name = id();
        calls_.push_back(name);
        // One entry per message either way: for two messages device "c" writes {'c'}, {'c'}, and a
        // device that cannot decrypt writes two empty vectors. Success therefore shows in the
        // entries, not in the size of out.
        out.assign(messages.size(), decrypts_ ? ByteVector(name.begin(), name.end()) : ByteVector{});
    }

  private:
    bool decrypts_;
    // Refers to the fixture's list, which has to outlive the device.
    std::vector<std::string>& calls_;
};

class CmsDecryptDevice : public ::testing::Test
{
  protected:
    void SetUp() override { fakedetection::reset(); }
    void TearDown() override { fakedetection::reset(); }

    void attach(const std::vector<std::shared_ptr<KeyStore>>& devices)
    {
        std::vector<fakedetection::Reader> readers;
        // The lambda holds its own shared_ptr, so the reader yields the very object that is in the
        // cache.
        for (const auto& device : devices)
            readers.push_back({"Reader " + device->id(), [device] { return device; }});
        fakedetection::setReaders(readers);
    }

    std::vector<std::string> calls;
};

TEST_F(CmsDecryptDevice, TriesMatchingDevicesInIdOrderUntilOneDecryptsAll)
{
    KeyStoreCache stores;
    // Has the wanted type and the lowest id, but is a plain store and has to be passed over.
    stores["a"] = std::make_shared<StubKeyStore>("a", 0, "rutoken");
    stores["b"] = std::make_shared<DecryptingDevice>("b", false, calls);
    stores["c"] = std::make_shared<DecryptingDevice>("c", true, calls);
    stores["d"] = std::make_shared<DecryptingDevice>("d", true, calls);
    attach({stores["b"], stores["c"], stores["d"]});
    std::vector<ByteVector> out;
    EXPECT_TRUE(HardwareDevice::cmsDecryptHardwareDevice(out, {{1}, {2}}, "rutoken", stores));
    // "b" left its entries empty, "c" filled both, so "d" was not asked.
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(out, (std::vector<ByteVector>{{'c'}, {'c'}}));

    calls.clear();
    EXPECT_FALSE(HardwareDevice::cmsDecryptHardwareDevice(out, {{1}}, "jacarta", stores));
    EXPECT_TRUE(calls.empty());
}

TEST_F(CmsDecryptDevice, NoneDecryptsOrTheDeviceIsGone)
{
    KeyStoreCache stores;
    stores["b"] = std::make_shared<DecryptingDevice>("b", false, calls);
    attach({stores["b"]});
    std::vector<ByteVector> out;
    EXPECT_FALSE(HardwareDevice::cmsDecryptHardwareDevice(out, {{1}}, "rutoken", stores));
    // The cache still holds "b" but its reader is gone: the call throws before decrypting, and the
    // list keeps the single "b" of the first call.
    fakedetection::setReaders({});
    EXPECT_THROW(HardwareDevice::cmsDecryptHardwareDevice(out, {{1}}, "rutoken", stores), DeviceNotFound);
    EXPECT_EQ(calls, std::vector<std::string>{"b"});
}

} // namespace
