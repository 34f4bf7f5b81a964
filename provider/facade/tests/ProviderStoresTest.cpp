/*
 * Runs the provider's store listing, selection, description and cache clearing against scripted
 * readers instead of real hardware. A test hands fakedetection a list of readers whose callbacks
 * return a stub store or throw, calls the provider, then checks its answer and often the cache map
 * that TestProvider opens up. Readers have to be set before the call that is to detect them. The
 * stubs are shared pointers, so a test can keep one and inspect its PIN after the provider has
 * dropped it. The reader list and the no-service flag outlive the provider and are reset after
 * each test.
 */
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/registry/CryptoPresence.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/StubDevice.h"

#include <gtest/gtest.h>

namespace
{

using fakedetection::Reader;

// A provider whose cache a test may look into.
class TestProvider : public CryptoProviderRU
{
  public:
    using CryptoProviderRU::keyStoreCache;
};

// The chip name follows from the type: "omt" gives MAC_TOKEN and any other type RUTOKEN_ECP. The
// kind is independent of the type, so an "omt" device listed under kind 3 needs both arguments.
std::shared_ptr<StubDevice> device(const std::string& id, const std::string& type = "rutoken",
                                   PACKAGE package = 101, KeyStoreType kind = 0)
{
    return std::make_shared<StubDevice>(
        id, DeviceInfo{type, type == "omt" ? "MAC_TOKEN" : "RUTOKEN_ECP", package}, kind);
}

// The callback holds the store by value, so each detection through the same reader hands out the
// same object. To imitate a token detected anew, a test has to build a second device with the same
// id.
Reader reader(const std::string& name, std::shared_ptr<KeyStore> store)
{
    return {name, [store] { return store; }};
}

// The exception is thrown when the reader is opened, not when the list is built. The explicit
// return type is needed because a lambda that only throws would deduce void.
template <class E> Reader failing(const std::string& name)
{
    return {name, []() -> std::shared_ptr<KeyStore> { throw E(); }};
}

class ProviderStores : public ::testing::Test
{
  protected:
    // GoogleTest calls this after a fatal assertion too, so readers left by a failed test do not
    // reach the next one.
    void TearDown() override { fakedetection::reset(); }
    TestProvider provider;
};

TEST_F(ProviderStores, ListingDevicesFillsAndPrunesTheCache)
{
    const auto a = device("A"), b = device("B");
    const auto mac = device("M", "omt", 6, 3);
    // The failing reader stands between working ones, so the listing has to go on past it to reach
    // r3 and r4.
    fakedetection::setReaders(
        {reader("r1", a), failing<UnknownDevice>("r2"), reader("r3", mac), reader("r4", b)});
    EXPECT_EQ(provider.keyStoreList(0), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(provider.keyStoreList(3), (std::vector<std::string>{"M"}));
    // A and B came from listing kind 0 and M from listing kind 3, which left the other two in
    // place.
    EXPECT_EQ(provider.keyStoreCache().size(), 3u);
    // Put in by hand, because listing kind 2 needs the CSP. It gives the pruning below a third
    // kind to leave alone.
    provider.keyStoreCache()["container"] = std::make_shared<StubKeyStore>("container", 2, "cryptopro");

    // A second detection makes new objects; the opened ones stay with their cached PIN.
    a->setCachedPin(L"1234");
    // This "A" is a different object with the same id, and the reader of B is gone.
    fakedetection::setReaders({reader("r1", device("A")), reader("r3", mac)});
    EXPECT_EQ(provider.keyStoreList(0), std::vector<std::string>{"A"});
    // Compares pointers, not ids: if the new object replaced the old one, the PIN cached on it
    // would be lost.
    EXPECT_EQ(provider.keyStoreCache().at("A"), a);
    EXPECT_EQ(provider.keyStoreCache().count("B"), 0u);
    EXPECT_EQ(provider.keyStoreCache().count("M"), 1u); // other kinds are not pruned
    EXPECT_EQ(provider.keyStoreCache().count("container"), 1u);

    // No readers is an empty answer, not an error. M stays cached although its reader is gone too,
    // since only the listed kind is pruned.
    fakedetection::setReaders({});
    EXPECT_TRUE(provider.keyStoreList(0).empty());
    EXPECT_EQ(provider.keyStoreCache().count("M"), 1u);
}

TEST_F(ProviderStores, ListingErrorsThatPropagate)
{
    fakedetection::setNoService(true);
    EXPECT_THROW(provider.keyStoreList(0), FunctionNotImplemented);
    fakedetection::setNoService(false);
    // The second argument is passed only for its type, which decltype turns into the expected
    // exception class. The working reader comes first, so the error has to win over a store
    // already found.
    const auto check = [this](Reader failingReader, auto expected) {
        fakedetection::setReaders({reader("ok", device("A")), failingReader});
        EXPECT_THROW(provider.keyStoreList(0), decltype(expected));
        // The id must be one that is not cached: a cached store is selected without detection, and
        // the reader would not be opened.
        EXPECT_THROW(provider.selectKeyStore(0, "not cached", false), decltype(expected));
    };
    check(failing<NeedReconnectMacToken>("x"), NeedReconnectMacToken());
    check(failing<PinBlocked>("x"), PinBlocked());
    check(failing<DeviceNotInitialized>("x"), DeviceNotInitialized());
    // Anything else only leaves the reader out.
    fakedetection::setReaders({reader("ok", device("A")),
                               failing<DeviceNotFound>("x"),
                               failing<KeyNotFound>("y"),
                               {"z", []() -> std::shared_ptr<KeyStore> { throw 42; }}});
    EXPECT_EQ(provider.keyStoreList(0), std::vector<std::string>{"A"});
    // A forbidden type is left out too.
    provider.setAllowedCrypto({"pelmo2key"});
    EXPECT_TRUE(provider.keyStoreList(0).empty());
}

TEST_F(ProviderStores, SelectionKeepsOrForgetsTheCurrentKey)
{
    const auto a = device("A"), b = device("B");
    a->backing().put("key A");
    b->backing().put("key B");
    fakedetection::setReaders({reader("r1", a), reader("r2", b)});
    provider.selectKeyStore(0, "A", false);
    EXPECT_EQ(provider.getKeyStoreId(), "A");
    EXPECT_EQ(provider.setKey("key A").keyAlias, "key A");
    // Taken after the first selection, so an unchanged count proves that the second one did not go
    // through the readers.
    const int listed = fakedetection::listings();
    provider.selectKeyStore(0, "A", false); // again: the cached store, the key kept
    EXPECT_EQ(fakedetection::listings(), listed);
    EXPECT_EQ(provider.getKeyInfo().keyAlias, "key A");
    provider.selectKeyStore(0, "B", false); // another store of the same kind: the key is forgotten
    EXPECT_THROW(provider.getKeyInfo(), KeyNotSelected);

    try {
        provider.selectKeyStore(0, "C", false);
        // FAIL returns from the test, so the lines after the try block run only if the exception
        // was caught.
        FAIL();
    } catch (const DeviceNotFound& e) {
        EXPECT_EQ(e.serial(), "C");
    }
    // A failed selection also drops the store selected before it: the id is empty, not "B".
    EXPECT_EQ(provider.getKeyStoreId(), "");
}

// A serial that is not UTF-8 broke the answer of the whole listing; NUL or a path in it passed as an id.
TEST_F(ProviderStores, DevicesWithoutAnAcceptableIdAreLeftOut)
{
    using namespace std::string_literals;
    // The byte 0xFF occurs in no valid UTF-8. The literal with NUL is split because "\034" would
    // be read as one octal escape, and the s suffix keeps all five characters where a plain C
    // string would end after "12".
    fakedetection::setReaders({reader("r1", device(std::string(12, '\xFF'))), reader("r2", device("A")),
                               reader("r3", device("../../x")), reader("r4", device("12\0" "34"s)),
                               reader("r5", device("..")), reader("r6", device("B\n"))});
    EXPECT_EQ(provider.keyStoreList(0), std::vector<std::string>{"A"});
    EXPECT_EQ(provider.keyStoreCache().size(), 1u);
    // The id is exactly the one r3 reports, so selection has to refuse it just as the listing
    // does.
    EXPECT_THROW(provider.selectKeyStore(0, "../../x", false), DeviceNotFound);
}

TEST_F(ProviderStores, RemovedCurrentTokenIsNoLongerSelected)
{
    fakedetection::setReaders({reader("r1", device("A"))});
    provider.selectKeyStore(0, "A", false);
    fakedetection::setReaders({});
    // Called for its side effect: it prunes A from the cache while A is the current store.
    provider.keyStoreList(0);
    // The remembered id outlives the cached store, so the id can still be read while anything that
    // needs the store itself throws.
    EXPECT_EQ(provider.getKeyStoreId(), "A");
    EXPECT_THROW(provider.getKeyStoreInfo(), KeyStoreNotSelected);
}

TEST_F(ProviderStores, StoreKindsWithoutTheCsp)
{
    // These expectations hold only where the CSP cannot be loaded.
    EXPECT_THROW(provider.keyStoreList(2), CryptoProCSPLoadError);
    EXPECT_THROW(provider.selectKeyStore(2, "container", false), CryptoProCSPLoadError);
    EXPECT_THROW(crypto::getContainers(2), CryptoProCSPLoadError);
    EXPECT_THROW(crypto::getContainers(0), FunctionNotImplemented);
    EXPECT_THROW(crypto::getVersion("cryptopro", {}), CryptoProCSPLoadError);
    // The same load failure that crypto::getVersion throws comes back here as the text "null".
    EXPECT_EQ(provider.cryptoTypeVersion("cryptopro"), "null");
    for (KeyStoreType kind : {1, 4, 8, 9})
        EXPECT_THROW(provider.keyStoreList(kind), FunctionNotImplemented) << kind;
    for (KeyStoreType kind : {4, 8, 9})
        EXPECT_THROW(provider.selectKeyStore(kind, "x", false), FunctionNotImplemented) << kind;
    // Kind 1 differs between the calls: listing it is not implemented, while selecting it ends
    // with no store selected.
    for (KeyStoreType kind : {1, 5, 7, -1})
        EXPECT_THROW(provider.selectKeyStore(kind, "x", false), KeyStoreNotSelected) << kind;
    provider.setAllowedCrypto({"rutoken"});
    // The permission is checked before the CSP is loaded, so the same calls now fail with a
    // different exception.
    EXPECT_THROW(provider.keyStoreList(2), CryptoTypeNotAllowed);
    EXPECT_THROW(provider.selectKeyStore(2, "container", false), CryptoTypeNotAllowed);
}

TEST_F(ProviderStores, AnOpenedContainerIsSelectedByNameUnderItsUniqueId)
{
    // A container the provider opened earlier, found under the name it was selected with.
    const auto container = std::make_shared<StubKeyStore>("unique-id", 2, "cryptopro");
    // Added in reverse order, so that selecting "a key" below cannot come from insertion order.
    container->put("b key");
    container->put("a key");
    // The cache key is the name while the store's own id is "unique-id". Being cached, the
    // container can be selected without the CSP.
    provider.keyStoreCache()["Container name"] = container;
    provider.selectKeyStore(2, "Container name", false);
    EXPECT_EQ(provider.getKeyStoreId(), "unique-id");
    // Selection also files the same object under its unique id, so later calls can find it by that
    // id.
    EXPECT_EQ(provider.keyStoreCache().at("unique-id"), container);
    EXPECT_EQ(provider.getKeyInfo().keyAlias, "a key"); // the first alias in byte order
    const KeyStoreInfo info = provider.getKeyStoreInfo();
    EXPECT_EQ(info.type, 2);
    EXPECT_EQ(info.cryptoName, "СКЗИ \"КриптоПро CSP\"");
    EXPECT_EQ(info.chipType, "");
    EXPECT_EQ(info.shortName, "");
    EXPECT_FALSE(provider.setTrustSignFontSize(8));
    EXPECT_THROW(provider.createCryptoProContainer(), InvalidTokenCPC);

    // Deleting a container's key drops its caches and leaves nothing selected.
    container->setCachedPin(L"1");
    provider.deleteKey();
    EXPECT_EQ(provider.getKeyStoreId(), "");
    EXPECT_THROW(container->getCachedPin(), PinRequired);

    // A new container selects no key.
    provider.selectKeyStore(2, "unique-id", true);
    // With true as the last argument no key is chosen, whereas false above took the first alias.
    EXPECT_THROW(provider.getKeyInfo(), KeyNotSelected);
}

TEST_F(ProviderStores, DescribingTheCurrentStore)
{
    const auto a = device("A");
    a->setHasPinCode(true);
    a->setIsUserPinBlocked(true);
    // S has the same kind as A but is a plain key store, not a device.
    fakedetection::setReaders({reader("r1", a), reader("r2", std::make_shared<StubKeyStore>("S", 0, "std"))});
    provider.selectKeyStore(0, "A", false);
    KeyStoreInfo info = provider.getKeyStoreInfo();
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.id, "A");
    EXPECT_EQ(info.cryptoType, "rutoken");
    EXPECT_EQ(info.cryptoName, "СКЗИ \"РУТОКЕН ЭЦП\"");
    // The chip name and the package number joined by a hyphen: RUTOKEN_ECP and 101.
    EXPECT_EQ(info.chipType, "RUTOKEN_ECP-101");
    EXPECT_EQ(info.shortName, "Рутокен ЭЦП");
    EXPECT_TRUE(info.loginRequired);
    EXPECT_TRUE(info.userPinChanged);
    EXPECT_TRUE(info.isUserPinLocked);
    EXPECT_FALSE(info.isAdminPinLocked);
    a->setIsUserPinDefault(true);
    // The flag is the reverse of "PIN is default" and is read anew on each call, so it turns false
    // without another selection.
    EXPECT_FALSE(provider.getKeyStoreInfo().userPinChanged);
    EXPECT_FALSE(provider.setTrustSignFontSize(10));
    EXPECT_THROW(provider.createCryptoProContainer(), InvalidTokenCPC);

    // A store that is no device leaves the device members empty.
    provider.selectKeyStore(0, "S", false);
    info = provider.getKeyStoreInfo();
    EXPECT_EQ(info.cryptoType, "std");
    EXPECT_EQ(info.chipType, "");
    EXPECT_EQ(info.shortName, "");
    EXPECT_FALSE(provider.setTrustSignFontSize(10));
    EXPECT_THROW(provider.createCryptoProContainer(), InvalidTokenCPC);
    provider.forgetKeyStore();
    // With no store selected the call throws, while a store that lacks the feature returns false.
    EXPECT_THROW(provider.setTrustSignFontSize(10), KeyStoreNotSelected);
}

TEST_F(ProviderStores, VersionsAndAvailableTypes)
{
    EXPECT_EQ(provider.cryptoTypeVersion("rutoken"), "null"); // no reader at all
    fakedetection::setReaders({reader("r1", device("A", "vizorel_1", 5)),
                               reader("r2", device("M", "omt", 6, 3)),
                               reader("r3", device("B", "vizorel_1", 5)), failing<UnknownDevice>("r4")});
    // This function looks only into the map it is given, which is still empty, so the device in r1
    // is not found.
    EXPECT_THROW(crypto::getVersion("vizorel_1", provider.keyStoreCache()), DeviceNotFound);
    EXPECT_EQ(provider.cryptoTypeVersion("vizorel_1"), "5"); // the readers are listed once more
    EXPECT_EQ(provider.cryptoTypeVersion("omt"), "6");
    // A type without a version gives one of three answers here: an empty string, "null", or an
    // exception for a name that is not known.
    EXPECT_EQ(provider.cryptoTypeVersion("signalcom"), "");
    EXPECT_EQ(provider.cryptoTypeVersion("jacarta"), "null");
    EXPECT_THROW(provider.cryptoTypeVersion("itoken"), UnknownCryptoType);
    EXPECT_EQ(provider.getAnyHardwareDevice("vizorel_1")->id(), "A");

    // An empty filter means every type found. The two vizorel_1 readers give one entry, the result
    // is sorted rather than in reader order, and the failing reader is skipped.
    EXPECT_EQ(provider.availableCrypto({}), (std::vector<std::string>{"omt", "vizorel_1"}));
    EXPECT_EQ(provider.availableCrypto({"vizorel_1", "rutoken"}), std::vector<std::string>{"vizorel_1"});
    EXPECT_TRUE(provider.availableCrypto({"rutoken"}).empty());
    provider.setAllowedCrypto({"omt", "cryptopro"});
    // An allowed type is reported only if it is present: cryptopro is allowed but left out.
    EXPECT_EQ(provider.availableCrypto({}), std::vector<std::string>{"omt"});
    fakedetection::setNoService(true);
    // A missing service means no types here, whereas keyStoreList throws for it.
    EXPECT_TRUE(provider.availableCrypto({}).empty());
}

TEST_F(ProviderStores, ClearingCachesWalksEveryStore)
{
    const auto first = device("A"), second = device("B");
    first->backing().failClearCache = "clearing failed";
    fakedetection::setReaders({reader("r1", first), reader("r2", second)});
    // Fills the cache; clearCache has no stores to walk before that.
    provider.keyStoreList(0);
    second->setCachedPin(L"2222");
    // The first store's failure does not keep the second one's PIN cached.
    provider.clearCache();
    EXPECT_THROW(second->getCachedPin(), PinRequired);
    // Clearing empties what the stores remember but keeps the stores themselves cached.
    EXPECT_EQ(provider.keyStoreCache().size(), 2u);

    provider.selectKeyStore(0, "B", false);
    second->setCachedPin(L"2222");
    provider.clearKeyStoreCache();
    EXPECT_THROW(second->getCachedPin(), PinRequired);
    // Only the current store's cache is cleared, and the selection survives.
    EXPECT_EQ(provider.getKeyStoreId(), "B");
    provider.forgetKeyStore();
    // With nothing selected this does nothing instead of throwing.
    EXPECT_NO_THROW(provider.clearKeyStoreCache());
}

} // namespace
