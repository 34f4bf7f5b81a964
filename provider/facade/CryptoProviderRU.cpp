/*
 * Finds and opens key stores, keeps them in a cache by id, and records which one is current.
 * Listing kinds 0 and 3 opens the devices in the readers and brings the cache in line with them;
 * selecting takes a store from the cache or opens it, then sets currentId_. Later calls go through
 * currentKeyStore, which looks that id up again, so a store dropped by a listing is no longer
 * reachable. Multiclient adds a masked password that it hands over at each key selection, and the
 * two functions at the end create the providers.
 */
#include "provider/facade/CryptoProviderRU.h"
#include "provider/types/SecretText.h"

#include "base/errors/Logger.h"
#include "base/system/Random.h"
#include "base/text/Hex.h"
#include "base/text/OutsideText.h"
#include "base/text/SecureZero.h"
#include "devices/hardware/DeviceDetection.h"
#include "devices/hardware/HardwareDevice.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoNames.h"
#include "provider/registry/CryptoPresence.h"
#include "provider/registry/CryptoTypes.h"
#include "provider/csp/CspFunctions.h"

#include <algorithm>
#include <cstring>

CryptoProviderRU::CryptoProviderRU() : allowed_(crypto::defaultAllowed()) {}

// The stores stay open and the selection stays as it is; only what the stores have cached is
// dropped. The selected key's password goes first, while its store can still be found.
void CryptoProviderRU::clearCache()
{
    clearKeyCache();
    // A store that fails to clear must not leave the PINs and passwords of the stores after it cached.
    for (const auto& [id, store] : cache_) {
        try {
            store->clearCache();
        } catch (...) {
        }
    }
}

std::vector<std::string> CryptoProviderRU::availableCrypto(const std::vector<std::string>& requested)
{
    return crypto::getAvailable(requested, allowed_);
}

void CryptoProviderRU::setAllowedCrypto(const std::vector<std::string>& allowed)
{
    // A caller may pass back the very list that allowedCrypto() returns by reference; then there
    // is nothing to copy.
    if (&allowed != &allowed_)
        allowed_ = allowed;
}

std::string CryptoProviderRU::cryptoTypeVersion(std::string_view cryptoType)
{
    crypto::checkKnown(cryptoType);
    crypto::checkAllowed(cryptoType, allowed_);
    // The text "null" is the answer when no version can be read. The two checks above stand
    // outside the try block, so an unknown or forbidden type is an error, while a missing device
    // is not.
    std::string version = "null";
    try {
        version = crypto::getVersion(cryptoType, cache_);
    } catch (const DeviceNotFound&) {
        try {
            // The device may simply not be in the cache yet: listing its kind fills the cache, and
            // the version is asked for once more. ORVEX_MAC_TOKEN is listed as kind 3, the other
            // types as kind 0.
            keyStoreList(cryptoType == crypto_types::ORVEX_MAC_TOKEN ? 3 : 0);
            version = crypto::getVersion(cryptoType, cache_);
        } catch (...) {
        }
    } catch (...) {
    }
    return version;
}

CryptoTypeInfo CryptoProviderRU::getCryptoTypeInfo(std::string_view cryptoType)
{
    CryptoTypeInfo info;
    info.fullName = crypto::getName(cryptoType);
    info.shortName = crypto::getShortName(cryptoType);
    info.keystoreProtocol = crypto::getKeyStoreProtocol(cryptoType);
    info.chipType = crypto::getChipTypeByCrypto(cryptoType);
    info.keystoreTypes = crypto::getKeyStoreTypesByCrypto(cryptoType);
    return info;
}

// Opens the device in each reader and collects the ids of those of the wanted kind. Three
// conditions end the whole listing and reach the caller: a reconnect request, a blocked PIN and an
// uninitialised device. Other failures cost only the reader concerned. When the listing ends
// early, the clean-up at the end does not run, so entries of removed devices stay until a listing
// completes.
std::vector<std::string> CryptoProviderRU::listDevices(KeyStoreType type)
{
    std::vector<std::string> ids;
    for (const auto& reader : listReaderNames()) {
        try {
            const auto store = getHardwareDevice(reader, allowed_);
            if (store->type() != type)
                continue;
            const std::string id = store->id();
            if (!outside_text::isAcceptableId(id)) {
                // a serial that could not travel in an answer or would name a path: the device is left out
                qs::Logger("CryptoProviderRU::listDevices")
                    .warning("device in reader " + outside_text::cleanText(reader) + " left out: its id " +
                             conv::bytes_to_hex(ByteVector(id.begin(), id.end())) + " is no acceptable id");
                continue;
            }
            ids.push_back(id);
            cache_.try_emplace(id, store); // an opened store keeps its cached PIN and passwords
        } catch (const NeedReconnectMacToken&) {
            throw;
        } catch (const PinBlocked&) {
            throw;
        } catch (const DeviceNotInitialized&) {
            throw;
        } catch (...) {
            // an empty reader, an unknown or forbidden device: the reader is left out
        }
    }
    // Drops stores of this kind whose device was not seen: with A and B cached and only A listed,
    // B goes. Stores of other kinds, such as containers, are left alone. If B was current,
    // currentKeyStore then throws KeyStoreNotSelected.
    std::erase_if(cache_, [&](const auto& entry) {
        return entry.second->type() == type && std::find(ids.begin(), ids.end(), entry.first) == ids.end();
    });
    return ids;
}

std::vector<std::string> CryptoProviderRU::keyStoreList(KeyStoreType type)
{
    if (type == 0 || type == 3)
        return listDevices(type);
    // Kind 2 (CSP containers) gives its crypto type; every other kind FunctionNotImplemented.
    crypto::checkAllowed(crypto::getTypeByKeyStoreType(type), allowed_);
    return crypto::getContainers(type);
}

void CryptoProviderRU::selectKeyStore(KeyStoreType type, std::string_view id, bool createNewStore)
{
    // Selecting the same id again keeps the selected key. The comparison has to come before
    // currentId_ is cleared.
    if (id != currentId_)
        currentAlias_.clear();
    // Cleared before the store is opened, so a failure leaves no store selected instead of the
    // previous one.
    currentId_.clear();
    std::shared_ptr<KeyStore> store;
    const auto cached = cache_.find(std::string(id));
    // An id match alone is not enough: a cached store of another kind is not taken.
    if (cached != cache_.end() && cached->second->type() == type)
        store = cached->second;
    else
        store = initCurrentKeyStore(type, id, createNewStore);
    // Devices are cached under the id they are selected by, so no new entry is needed here.
    if (type != 2) {
        currentId_ = id;
        return;
    }
    // A container is known by its unique id, not by the name it was selected with; its first key
    // becomes current unless the container is a new one.
    currentId_ = store->id();
    // If the container is already cached under its unique id, that store object stays, with
    // whatever it has cached; a newly opened one then serves only to read the key list below.
    cache_.try_emplace(currentId_, store);
    if (createNewStore)
        return;
    const KeyList keys = store->getKeysList();
    if (!keys.empty())
        setKey(keys.begin()->first);
}

std::shared_ptr<KeyStore> CryptoProviderRU::initCurrentKeyStore(KeyStoreType type, std::string_view id,
                                                                 bool createNewStore)
{
    if (type == 2) {
        crypto::checkAllowed(crypto::getTypeByKeyStoreType(type), allowed_);
        return capi::getKeyStore(type, id, createNewStore);
    }
    if (type == 0 || type == 3) {
        // Lists the readers again, so a device attached since the last listing is found.
        keyStoreList(type);
        const auto found = cache_.find(std::string(id));
        if (found == cache_.end())
            throw DeviceNotFound(id);
        return found->second;
    }
    if (type == 4 || type == 8 || type == 9)
        crypto::getTypeByKeyStoreType(type); // FunctionNotImplemented
    throw KeyStoreNotSelected();
}

std::shared_ptr<KeyStore> CryptoProviderRU::currentKeyStore() const
{
    const auto found = cache_.find(currentId_);
    if (found == cache_.end())
        throw KeyStoreNotSelected();
    return found->second;
}

std::shared_ptr<HardwareDevice> CryptoProviderRU::getAnyHardwareDevice(std::string_view cryptoType)
{
    try {
        return findHwDeviceByCryptoType(cryptoType, cache_);
    } catch (const DeviceNotFound&) {
        keyStoreList(0);
        return findHwDeviceByCryptoType(cryptoType, cache_);
    }
}

// Covers the current store only, where clearCache goes through every opened one. With no store
// selected, the exception is swallowed and nothing happens.
void CryptoProviderRU::clearKeyStoreCache()
{
    try {
        clearKeyCache();
        currentKeyStore()->clearCache();
    } catch (const std::exception&) {
    }
}

// The store stays in the cache, so selecting it again finds what it had cached.
void CryptoProviderRU::forgetKeyStore()
{
    currentId_.clear();
    currentAlias_.clear();
}

std::string CryptoProviderRU::getKeyStoreId()
{
    return currentId_;
}

KeyStoreInfo CryptoProviderRU::getKeyStoreInfo()
{
    const auto store = currentKeyStore();
    KeyStoreInfo info;
    info.type = store->type();
    info.id = store->id();
    info.loginRequired = !store->isPinSet();
    // A store without a PIN code reports false here, just like one whose PIN is still the default.
    info.userPinChanged = store->hasPinCode() && !store->isUserPinDefault();
    try {
        const std::string cryptoType = store->cryptoType();
        // The name is looked up before either field is set, so an exception from either call
        // leaves both empty.
        info.cryptoName = crypto::getName(cryptoType);
        info.cryptoType = cryptoType;
    } catch (const FunctionNotImplemented&) {
        // a store without a crypto type of its own: both stay empty
    }
    // Only hardware devices fill these fields; for other stores they keep their defaults.
    if (const auto device = std::dynamic_pointer_cast<HardwareDevice>(store)) {
        info.chipType = crypto::makeChipTypeInfo(device->chipType(), device->package());
        info.shortName = device->shortName();
        info.isUserPinLocked = device->isUserPinBlocked();
        info.isAdminPinLocked = device->isAdminPinBlocked();
        info.isTrustSignSupported = device->isTrustSignSupported();
    }
    return info;
}

std::vector<std::string> CryptoProviderRU::listReaders()
{
    return listReaderNames();
}

bool CryptoProviderRU::setTrustSignFontSize(std::uint8_t size)
{
    const auto device = std::dynamic_pointer_cast<HardwareDevice>(currentKeyStore());
    // A store that is no hardware device gives false here, whereas createCryptoProContainer throws
    // for it.
    return device ? device->setTrustSignFontSize(size) : false;
}

void CryptoProviderRU::createCryptoProContainer()
{
    const auto device = std::dynamic_pointer_cast<HardwareDevice>(currentKeyStore());
    if (!device)
        throw InvalidTokenCPC();
    device->createCryptoProContainer();
}

// Each character gets a mask of 32 bits, wide enough for wchar_t whether it has 2 or 4 bytes: a
// password of 8 characters takes 32 random bytes.
Multiclient::Multiclient(const std::wstring& password) : masked_(password.size()), mask_(password.size())
{
    auto random = qs::getRandomBytes(static_cast<std::uint32_t>(password.size() * sizeof(std::uint32_t)));
    std::memcpy(mask_.data(), random.data(), random.size());
    qs::secureZero(&random); // with the masked copy, the mask gives the password back
    // For example, "A" (0x41) with the mask 0x12345678 is kept as 0x12345639, and the same XOR in
    // setKey turns it back into 0x41.
    for (std::size_t i = 0; i < password.size(); ++i)
        masked_[i] = static_cast<std::uint32_t>(password[i]) ^ mask_[i];
}

Multiclient::~Multiclient()
{
    // Both vectors keep the length they were constructed with, so this covers their whole
    // contents.
    qs::secureZero(masked_.data(), masked_.size() * sizeof(std::uint32_t));
    qs::secureZero(mask_.data(), mask_.size() * sizeof(std::uint32_t));
}

KeyInfo Multiclient::setKey(std::string_view alias)
{
    // Whether the remembered password fits the newly selected key is the store's to decide; a failure
    // leaves the key selected.
    KeyInfo info = CryptoProviderRU::setKey(alias);
    // The password is unmasked only after the key has been selected, and for this call alone. The
    // cast back to wchar_t loses nothing, because each value came from one.
    SecretWString password;
    password.resize(masked_.size());
    for (std::size_t i = 0; i < masked_.size(); ++i)
        password[i] = static_cast<wchar_t>(masked_[i] ^ mask_[i]);
    // The base class method acts on the current key, so the selection above has to come first.
    CryptoProviderRU::setKeyPassword(password.view());
    return info;
}

std::shared_ptr<ICryptoProvider> getCryptoProvider()
{
    return std::make_shared<CryptoProviderRU>();
}

// The provider keeps only a masked copy; the string passed in remains the caller's to clear.
std::shared_ptr<ICryptoProvider> getMulticlientProvider(const std::wstring& password)
{
    return std::make_shared<Multiclient>(password);
}
