#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keystore/FactoryPin.h"
#include "provider/testing/StubKeyStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Every live heap block of this program, so that a test can look for a secret in all of them.
namespace
{
struct Block {
    void* at;
    std::size_t size;
};
constexpr std::size_t MAX_BLOCKS = 1 << 16;
Block blocks[MAX_BLOCKS];
bool tracking = false;

void track(void* at, std::size_t size)
{
    if (!tracking)
        return;
    for (auto& block : blocks)
        if (block.at == nullptr) {
            block = {at, size};
            return;
        }
}

void untrack(void* at)
{
    for (auto& block : blocks)
        if (block.at == at) {
            block = {nullptr, 0};
            return;
        }
}

// True when some live block holds the bytes.
bool heapHolds(const void* bytes, std::size_t size)
{
    for (const auto& block : blocks)
        if (block.at != nullptr && block.size >= size)
            for (std::size_t i = 0; i + size <= block.size; ++i)
                if (std::memcmp(static_cast<const char*>(block.at) + i, bytes, size) == 0)
                    return true;
    return false;
}
} // namespace

void* operator new(std::size_t size)
{
    void* at = std::malloc(size == 0 ? 1 : size);
    if (at == nullptr)
        throw std::bad_alloc();
    track(at, size);
    return at;
}

void operator delete(void* at) noexcept
{
    untrack(at);
    std::free(at);
}

void operator delete(void* at, std::size_t) noexcept
{
    operator delete(at);
}

namespace
{

class KeyStoreTest : public ::testing::Test
{
  protected:
    StubKeyStore store;
};

TEST_F(KeyStoreTest, ALookupMissRereadsTheStoreOnce)
{
    store.put("first");
    EXPECT_EQ(store.findKeyByAlias("first", true)->alias(), "first");
    EXPECT_EQ(store.keyReads, 1); // the empty list missed once
    EXPECT_EQ(store.findKeyByAlias("first", true)->alias(), "first");
    EXPECT_EQ(store.keyReads, 1); // answered from the list

    store.put("added later");
    EXPECT_EQ(store.findKeyByAlias("added later", true)->alias(), "added later");
    EXPECT_EQ(store.keyReads, 2);
    EXPECT_THROW(store.findKeyByAlias("absent", true), KeyNotFound);
    EXPECT_EQ(store.keyReads, 3);
    EXPECT_THROW(store.findKeyByAlias("absent", false), KeyNotFound);
    EXPECT_EQ(store.keyReads, 4);
    EXPECT_NO_THROW(store.findKeyByAlias("first", false));
    EXPECT_EQ(store.keyReads, 5); // without the cache the store is read first
    EXPECT_THROW(store.findKeyByAlias("", true), EmptyKeyAlias);
    EXPECT_THROW(store.addKeyRecord(std::make_shared<KeyRecord>()), EmptyKeyAlias);
}

// An alias read from a card reaches pages: it is kept as valid UTF-8 without control characters.
TEST_F(KeyStoreTest, AliasesFromTheStoreAreCleanText)
{
    store.put(std::string("Ключ\x1B[2J\x00 1\xFF", 16));
    store.put("plain");
    const KeyList keys = store.getKeysList();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys.begin()->second->alias(), "plain");
    EXPECT_EQ(std::next(keys.begin())->first, "Ключ[2J 1\xEF\xBF\xBD");
    EXPECT_EQ(std::next(keys.begin())->second->alias(), "Ключ[2J 1\xEF\xBF\xBD");
    EXPECT_EQ(store.findKeyByAlias("Ключ[2J 1\xEF\xBF\xBD", true)->alias(), "Ключ[2J 1\xEF\xBF\xBD");
}

TEST_F(KeyStoreTest, AliasComparisonKeys)
{
    struct Case {
        KeyStoreType type;
        const char* listed;
        const char* asked;
        bool found;
    };
    const Case cases[] = {
        {0, "ab", "a/b", true},       {0, "ab", "a\\b", true},     {0, "a/b", "ab", true},
        {0, "anb", "a\nb", true},     {0, "a\"b", "a\"b", true},   {0, "atb", "a\tb", true},
        {0, "key", "key.key", false}, {7, "key", "key.key", true}, {7, "key", "key.keyfile", true},
        {7, "key", "KEY.key", false}, {0, "a b", "ab", false},     {7, "key.key", "key", true},
    };
    for (const auto& c : cases) {
        StubKeyStore typed("s", c.type);
        typed.put(c.listed);
        if (c.found)
            EXPECT_EQ(typed.findKeyByAlias(c.asked, true)->alias(), c.listed) << c.asked;
        else
            EXPECT_THROW(typed.findKeyByAlias(c.asked, true), KeyNotFound) << c.asked;
    }
}

TEST_F(KeyStoreTest, KeyByExternalIdComparesOnlyThatNumber)
{
    const auto key = store.put("k", 0x1122334455667788ull);
    key->setId(0x88);
    EXPECT_EQ(store.findKeyById(0x1122334455667788ull, true), key);
    EXPECT_THROW(store.findKeyById(0x88, true), KeyNotFound);
}

TEST_F(KeyStoreTest, DefaultPinFlag)
{
    EXPECT_THROW(store.getCachedPin(), PinRequired);
    store.setIsUserPinDefault(true);
    EXPECT_EQ(store.getCachedPin(), factoryUserPin());
    EXPECT_EQ(factoryUserPin().size(), 8u);
    store.setCachedPin(L"4321");
    EXPECT_FALSE(store.isUserPinDefault());
    EXPECT_EQ(store.getCachedPin().view(), L"4321");
    store.deleteCachedPin();
    EXPECT_THROW(store.getCachedPin(), PinRequired);
    // The PIN belongs to the store id it was cached under.
    store.setCachedPin(L"1111");
    store.setId("other");
    EXPECT_THROW(store.getCachedPin(), PinRequired);
}

TEST_F(KeyStoreTest, PasswordsByTrimmedAlias)
{
    const auto key = store.put("key");
    EXPECT_FALSE(store.isKeyPasswordSet(*key));
    store.setCachedPassword(" key ", L"pass");
    EXPECT_TRUE(store.isKeyPasswordSet(*key));
    EXPECT_EQ(store.getCachedPassword("  key").view(), L"pass");
    store.forgetKey(*key);
    try {
        store.getCachedPassword("  key ");
        FAIL();
    } catch (const PasswordRequired& e) {
        EXPECT_EQ(e.alias(), "  key ");
    }
}

TEST_F(KeyStoreTest, CachesHoldOnlyTheMaskedText)
{
    const std::wstring pin = L"PIN-7f3a9c2e-only-here";
    const std::wstring password = L"PASSWORD-51d0b8e4-only-here";
    tracking = true;
    {
        StubKeyStore tracked;
        tracked.setCachedPin(pin);
        tracked.setCachedPassword("k", password);
        EXPECT_FALSE(heapHolds(pin.data() + 1, (pin.size() - 1) * sizeof(wchar_t)));
        EXPECT_FALSE(heapHolds(password.data() + 1, (password.size() - 1) * sizeof(wchar_t)));
        {
            const SecretWString clear = tracked.getCachedPassword("k");
            EXPECT_TRUE(heapHolds(password.data() + 1, (password.size() - 1) * sizeof(wchar_t)));
        }
        // The unmasked copy wiped itself.
        EXPECT_FALSE(heapHolds(password.data() + 1, (password.size() - 1) * sizeof(wchar_t)));
    }
    tracking = false;
}

TEST_F(KeyStoreTest, ClearCacheKeepsIdentityAndFlags)
{
    store.put("k");
    store.setHasPinCode(true);
    store.setCachedPin(L"1");
    store.setCachedPassword("k", L"2");
    store.getKeysList();
    store.certificates(1);
    store.clearCache();
    EXPECT_TRUE(store.hasPinCode());
    EXPECT_EQ(store.id(), "stub");
    EXPECT_TRUE(store.getKeys().empty());
    EXPECT_THROW(store.getCachedPin(), PinRequired);
    EXPECT_THROW(store.getCachedPassword("k"), PasswordRequired);
}

X509 certificateWithId(std::uint8_t id, std::uint8_t body)
{
    return X509(ByteVector{id}, ByteVector{0x30, 0x03, 0x02, 0x01, body});
}

TEST_F(KeyStoreTest, CertificateCache)
{
    store.certificatesOnDevice[2] = {certificateWithId(1, 1)};
    EXPECT_EQ(store.findCertificate({1}, 2, true), certificateWithId(1, 1));
    EXPECT_EQ(store.certificateReads, 1);
    EXPECT_NO_THROW(store.findCertificate({1}, 2, true));
    EXPECT_EQ(store.certificateReads, 1);
    store.certificatesOnDevice[2].push_back(certificateWithId(2, 2));
    EXPECT_EQ(store.findCertificate({2}, 2, true), certificateWithId(2, 2));
    EXPECT_EQ(store.certificateReads, 2);
    EXPECT_THROW(store.findCertificate({3}, 2, true), CertificateNotFound);
    EXPECT_EQ(store.certificateReads, 3);
    EXPECT_THROW(store.findCertificate({3}, 2, false), CertificateNotFound);
    EXPECT_EQ(store.certificateReads, 4);

    StubKeyStore cached;
    cached.addX509(certificateWithId(5, 5), 3);
    cached.addX509(certificateWithId(5, 5), 3);
    cached.addX509(certificateWithId(6, 6), 3);
    cached.removeX509({9}, 3);
    cached.removeX509({5}, 4);
    EXPECT_EQ(cached.findCertificate({6}, 3, true), certificateWithId(6, 6));
    EXPECT_EQ(cached.certificateReads, 0);
    cached.removeX509({5}, 3);
    cached.certificatesOnDevice[3] = {certificateWithId(5, 5)};
    EXPECT_EQ(cached.findCertificate({5}, 3, true), certificateWithId(5, 5)); // reloaded after the miss
    EXPECT_EQ(cached.certificateReads, 1);
}

TEST_F(KeyStoreTest, RawSignExchangesGostHalvesUnlessEndian)
{
    ByteVector signature(64);
    for (int i = 0; i < 64; ++i)
        signature[i] = static_cast<std::uint8_t>(i);
    store.signatures = {signature};
    const KeyRecord gost("k", GOST_R_3410_2001, "1.2.643.2.2.35.1", "std", X509());
    ByteVector swapped(signature.begin() + 32, signature.end());
    swapped.insert(swapped.end(), signature.begin(), signature.begin() + 32);
    EXPECT_EQ(store.rawSign(gost, {{1}, {2}}, false, {}), (std::vector<ByteVector>{swapped, swapped}));
    EXPECT_EQ(store.rawSign(gost, {{1}}, true, {}), std::vector<ByteVector>{signature});
    const KeyRecord rsa("k", SHA256_WITH_RSA_ENCRYPTION, "", "std", X509());
    EXPECT_THROW(store.rawSign(rsa, {{1}}, false, {SHA256}), FunctionNotImplemented);
    const KeyRecord none("k", AlgorithmId(), "", "std", X509());
    EXPECT_THROW(store.rawSign(none, {{1}}, false, {}), UnknownAlgorithm);
}

TEST_F(KeyStoreTest, PublicKeyByteOrder)
{
    store.publicKeyBytes = {1, 2, 3, 4};
    const KeyRecord gost("k", GOST_R_3410_2001, "1.2.643.2.2.35.1", "std", X509());
    EXPECT_EQ(store.publicKey(gost, ENDIAN_1).gostKey(), (ByteVector{1, 2, 3, 4}));
    EXPECT_EQ(store.publicKey(gost, ENDIAN_0).gostKey(), (ByteVector{2, 1, 4, 3}));
    const KeyRecord messagePro("k", AlgorithmId(), "", "messagepro", X509());
    EXPECT_EQ(store.publicKey(messagePro, ENDIAN_1).gostKey(), (ByteVector{1, 2, 3, 4}));
    const KeyRecord rsa("k", SHA256_WITH_RSA_ENCRYPTION, "", "std", X509());
    EXPECT_THROW(store.publicKey(rsa, ENDIAN_0), FunctionNotImplemented);
    const KeyRecord none("k", AlgorithmId(), "", "std", X509());
    EXPECT_THROW(store.publicKey(none, ENDIAN_0), UnknownPublicKeyType);
}

TEST_F(KeyStoreTest, PemRequestLines)
{
    const ByteVector der(100, 0x41);
    const std::string pem(reinterpret_cast<const char*>(pkcs10Pem(der).data()), pkcs10Pem(der).size());
    const std::string begin = "-----BEGIN CERTIFICATE REQUEST-----\n";
    const std::string end = "-----END CERTIFICATE REQUEST-----";
    ASSERT_EQ(pem.substr(0, begin.size()), begin);
    ASSERT_EQ(pem.substr(pem.size() - end.size()), end);
    const std::string body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
    EXPECT_EQ(body.size(), 136u + 3u);
    EXPECT_EQ(body.find('\n'), 64u);
    EXPECT_EQ(body.find('\n', 65), 129u);
    EXPECT_EQ(body.rfind('\n'), 138u);
}

TEST_F(KeyStoreTest, BaseRefusals)
{
    const KeyRecord key("k", GOST_R_3410_2001, "1.2.643.2.2.35.1", "std", X509());
    EXPECT_THROW(store.initPin(L"a", L"b"), FunctionNotImplemented);
    EXPECT_THROW(store.createNewRsaKey("k", 0, L"", 2048), FunctionNotImplemented);
    EXPECT_THROW(store.initRND(nullptr), FunctionNotImplemented);
    EXPECT_THROW(store.importCertificateCrl({}), FunctionNotImplemented);
    EXPECT_THROW(store.cmsEncrypt({}, {}, GOST_28147), FunctionNotImplemented);
    std::vector<ByteVector> out;
    EXPECT_THROW(store.cmsDecrypt(out, {}), FunctionNotImplemented);
    EXPECT_THROW(store.getRsaPublicKey(key), FunctionNotImplemented);
    EXPECT_THROW(store.rsaSign(key, {}, {}), FunctionNotImplemented);
    EXPECT_FALSE(store.needInitRND());
}

} // namespace
