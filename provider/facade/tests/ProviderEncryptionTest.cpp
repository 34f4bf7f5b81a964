// The provider's CMS encryption and decryption: crypto-type checks and the device branches, with
// scripted readers in place of device detection and no CSP installed.
#include "pki/algorithms/AlgorithmId.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/StubDevice.h"

#include <gtest/gtest.h>

namespace
{

using fakedetection::Reader;

const std::string GOST_28147_OID = "1.2.643.2.2.21";

// A device that encrypts and decrypts by a rule of the test, and notes what it was asked.
class EncryptingDevice : public StubDevice
{
  public:
    EncryptingDevice(std::string id, std::string cryptoType, bool decrypts)
        : StubDevice(std::move(id), DeviceInfo{cryptoType, "RUTOKEN_ECP", 101}), decrypts_(decrypts)
    {
    }

    std::vector<ByteVector> cmsEncrypt(const std::vector<ByteVector>& recipients,
                                       const std::vector<ByteVector>& data,
                                       const AlgorithmId& cipher) override
    {
        cipher_ = cipher.name();
        std::vector<ByteVector> out;
        for (ByteVector item : data) {
            item.insert(item.begin(), static_cast<std::uint8_t>(recipients.size()));
            out.push_back(item);
        }
        return out;
    }

    void cmsDecrypt(std::vector<ByteVector>& out, const std::vector<ByteVector>& messages) override
    {
        ++decryptCalls;
        if (!decrypts_)
            return;
        for (std::size_t i = 0; i < messages.size(); ++i)
            out[i] = ByteVector(messages[i].begin() + 1, messages[i].end());
    }

    std::string cipher_;
    int decryptCalls = 0;

  private:
    bool decrypts_;
};

Reader reader(const std::string& name, std::shared_ptr<KeyStore> store)
{
    return {name, [store] { return store; }};
}

class ProviderEncryption : public ::testing::Test
{
  protected:
    void TearDown() override { fakedetection::reset(); }
    CryptoProviderRU provider;
    const std::vector<ByteVector> recipients{{0x30, 0x01}, {0x30, 0x02}};
    const std::vector<ByteVector> data{{'a', 'b'}, {}, {'c'}};
};

TEST_F(ProviderEncryption, TypesWithoutABackEnd)
{
    fakedetection::setReaders({});
    for (const char* type : {"std", "pelmo2key", "rutoken"})
        EXPECT_THROW(provider.cmsEncrypt(recipients, data, GOST_28147_OID, type), FunctionNotImplemented)
            << type;
    for (const char* type : {"std", "pelmo2key"})
        EXPECT_THROW(provider.cmsDecrypt(data, type), FunctionNotImplemented) << type;
    // a CSP type other than the CryptoPro CSP has no encryption; the CryptoPro CSP is not installed here
    EXPECT_THROW(provider.cmsEncrypt(recipients, data, GOST_28147_OID, "signalcom"), FunctionNotImplemented);
    EXPECT_THROW(provider.cmsEncrypt(recipients, data, GOST_28147_OID, "cryptopro"), CryptoProCSPLoadError);
    EXPECT_THROW(provider.cmsDecrypt(data, "cryptopro"), CryptoProCSPLoadError);

    provider.setAllowedCrypto({"std"});
    EXPECT_THROW(provider.cmsEncrypt(recipients, data, GOST_28147_OID, "cryptopro"), CryptoTypeNotAllowed);
    EXPECT_THROW(provider.cmsDecrypt(data, "rutoken_2"), CryptoTypeNotAllowed);
}

TEST_F(ProviderEncryption, DeviceTypesWithoutADevice)
{
    fakedetection::setReaders({});
    for (const char* type : {"zuvovi", "rutoken_2", "rutoken_2100"}) {
        const int listed = fakedetection::listings();
        EXPECT_THROW(provider.cmsDecrypt(data, type), DeviceNotFound) << type;
        EXPECT_GT(fakedetection::listings(), listed) << "the readers are looked at again";
        EXPECT_THROW(provider.cmsEncrypt(recipients, data, GOST_28147_OID, type), DeviceNotFound) << type;
    }
}

TEST_F(ProviderEncryption, EncryptionOnADeviceSelectsIt)
{
    const auto other = std::make_shared<StubDevice>("O", DeviceInfo{"rutoken", "RUTOKEN_ECP", 101});
    const auto token = std::make_shared<EncryptingDevice>("T", "rutoken_2", true);
    fakedetection::setReaders({reader("r1", other), reader("r2", token)});
    provider.selectKeyStore(0, "O", false);
    const auto messages = provider.cmsEncrypt(recipients, data, GOST_28147_OID, "rutoken_2");
    EXPECT_EQ(messages, (std::vector<ByteVector>{{2, 'a', 'b'}, {2}, {2, 'c'}}));
    EXPECT_EQ(token->cipher_, findEncryptAlgorithmId(ObjectIdentifier(GOST_28147_OID)).name());
    EXPECT_EQ(provider.getKeyStoreId(), "T");
    EXPECT_THROW(provider.cmsEncrypt(recipients, data, "1.2.3.4", "rutoken_2"), UnsupportedAlgorithm);

    // a device without encryption of its own
    const auto plain = std::make_shared<StubDevice>("Z", DeviceInfo{"zuvovi", "ZUVOVI", 1});
    fakedetection::setReaders({reader("r1", plain)});
    EXPECT_THROW(provider.cmsEncrypt(recipients, data, GOST_28147_OID, "zuvovi"), FunctionNotImplemented);
    EXPECT_EQ(provider.getKeyStoreId(), "Z");
}

TEST_F(ProviderEncryption, DecryptionOnADeviceKeepsTheCurrentStore)
{
    const auto other = std::make_shared<StubDevice>("O", DeviceInfo{"rutoken", "RUTOKEN_ECP", 101});
    const auto token = std::make_shared<EncryptingDevice>("T", "rutoken_2100", true);
    fakedetection::setReaders({reader("r1", other), reader("r2", token)});
    provider.selectKeyStore(0, "O", false);
    EXPECT_EQ(provider.cmsDecrypt({{1, 'x', 'y'}, {1, 'z'}}, "rutoken_2100"),
              (std::vector<ByteVector>{{'x', 'y'}, {'z'}}));
    EXPECT_EQ(provider.getKeyStoreId(), "O");
}

TEST_F(ProviderEncryption, DecryptionThatNoDeviceCompletesIsTriedTwice)
{
    const auto token = std::make_shared<EncryptingDevice>("T", "zuvovi", false);
    fakedetection::setReaders({reader("r1", token)});
    try {
        provider.cmsDecrypt({{1, 'x'}}, "zuvovi");
        FAIL() << "decrypted";
    } catch (const DeviceNotFound& error) {
        EXPECT_EQ(error.serial(), "");
    }
    EXPECT_EQ(token->decryptCalls, 2);
}

} // namespace
