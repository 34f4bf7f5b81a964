#include "api/state/ProviderState.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"

#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// A provider that remembers its selection and records the calls that change it.
class SelectionProvider : public CryptoProviderRU
{
  public:
    KeyStoreInfo getKeyStoreInfo() override
    {
        if (store.empty())
            throw KeyStoreNotSelected();
        KeyStoreInfo info;
        info.type = type;
        info.id = store;
        return info;
    }
    KeyInfo getKeyInfo() override
    {
        if (key.empty())
            throw KeyNotSelected();
        KeyInfo info;
        info.keyAlias = key;
        return info;
    }
    void forgetKeyStore() override
    {
        store.clear();
        key.clear();
        calls.push_back("forget");
    }
    void selectKeyStore(KeyStoreType kind, std::string_view id, bool createNewStore) override
    {
        calls.push_back("select " + std::to_string(kind) + " " + std::string(id) + (createNewStore ? " new" : ""));
        if (id == missing)
            throw DeviceNotFound(id);
        store = id;
        type = kind;
        key.clear();
    }
    KeyInfo setKey(std::string_view alias) override
    {
        calls.push_back("key " + std::string(alias));
        key = alias;
        return {};
    }

    std::string store;
    KeyStoreType type = 0;
    std::string key;
    std::string missing;
    std::vector<std::string> calls;
};

TEST(ProviderState, SelectionIsPutBackAfterTheCommand)
{
    auto fake = std::make_shared<SelectionProvider>();
    fake->store = "A";
    fake->type = 2;
    fake->key = "k";
    std::shared_ptr<ICryptoProvider> provider = fake;
    {
        cryptoprovider::State state(provider);
        fake->selectKeyStore(0, "B", false);
        fake->setKey("other");
        fake->calls.clear();
    }
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"forget", "select 2 A", "key k"}));
    EXPECT_EQ(fake->store, "A");
    EXPECT_EQ(fake->key, "k");
}

TEST(ProviderState, NothingSelectedStaysNothingSelected)
{
    auto fake = std::make_shared<SelectionProvider>();
    std::shared_ptr<ICryptoProvider> provider = fake;
    {
        cryptoprovider::State state(provider);
        fake->selectKeyStore(0, "B", false);
        fake->setKey("k");
    }
    EXPECT_TRUE(fake->store.empty());
    EXPECT_TRUE(fake->key.empty());
}

TEST(ProviderState, StoreThatCannotBeSelectedAgainLeavesNoSelection)
{
    auto fake = std::make_shared<SelectionProvider>();
    fake->store = "gone";
    fake->key = "k";
    fake->missing = "gone";
    std::shared_ptr<ICryptoProvider> provider = fake;
    EXPECT_NO_THROW({ cryptoprovider::State state(provider); });
    EXPECT_TRUE(fake->store.empty());
    EXPECT_TRUE(fake->key.empty());
}

TEST(ThreadGuardTest, JoinsAJoinableThreadOnly)
{
    bool ran = false;
    std::thread idle;
    {
        ThreadGuard guard(idle);
    }
    std::thread worker;
    {
        ThreadGuard guard(worker);
        worker = std::thread([&] { ran = true; });
    }
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.joinable());
}

TEST(IsCmsSign, ContentTypes)
{
    using Bytes = std::vector<std::uint8_t>;
    const Bytes signedData{0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02, 0xA0, 0x02, 0x30, 0x00};
    Bytes enveloped = signedData;
    enveloped[12] = 0x03;
    Bytes setOuter = signedData;
    setOuter[0] = 0x31;
    EXPECT_TRUE(isCmsSign(signedData));
    EXPECT_FALSE(isCmsSign(enveloped));
    EXPECT_FALSE(isCmsSign(setOuter));
    EXPECT_FALSE(isCmsSign({}));
    EXPECT_FALSE(isCmsSign({0x30, 0x05, 0x06}));
    EXPECT_FALSE(isCmsSign({0x30, 0x03, 0x02, 0x01, 0x00}));
}

// Signed and enveloped data made by OpenSSL.
TEST(IsCmsSign, OpenSslMessages)
{
    testsupport::TempFolder folder;
    const std::string dir = folder.path();
    const auto made = testsupport::run(
        "cd '" + dir + "' && printf data > in.txt && "
        "openssl req -x509 -newkey rsa:1024 -nodes -keyout key.pem -subj /CN=cms -days 1 -out cert.pem 2>/dev/null && "
        "openssl cms -sign -in in.txt -signer cert.pem -inkey key.pem -outform DER -out signed.der 2>/dev/null && "
        "openssl cms -encrypt -in in.txt -aes128 -outform DER -out enveloped.der cert.pem 2>/dev/null && echo ok");
    ASSERT_EQ(made.output, "ok\n");
    EXPECT_TRUE(isCmsSign(testsupport::readBytes(dir + "/signed.der")));
    EXPECT_FALSE(isCmsSign(testsupport::readBytes(dir + "/enveloped.der")));
}

} // namespace
