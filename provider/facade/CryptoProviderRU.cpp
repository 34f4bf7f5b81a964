#include "provider/facade/CryptoProviderRU.h"

#include "base/system/Random.h"
#include "base/text/SecureZero.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoNames.h"

#include <cstring>

CryptoProviderRU::CryptoProviderRU() : allowed_(crypto::defaultAllowed()) {}

void CryptoProviderRU::clearCache()
{
    // No store has been opened, so there is no cached PIN, password, key or certificate list to drop.
    clearKeyCache();
}

std::vector<std::string> CryptoProviderRU::availableCrypto(const std::vector<std::string>& requested)
{
    // Device detection and the CSP binding are what find crypto types present on this machine; without
    // them none is present.
    return {};
}

void CryptoProviderRU::setAllowedCrypto(const std::vector<std::string>& allowed)
{
    if (&allowed != &allowed_)
        allowed_ = allowed;
}

std::string CryptoProviderRU::readVersion(std::string_view cryptoType)
{
    if (crypto::isHardwareCrypto(cryptoType) || cryptoType == "omt")
        throw DeviceNotFound(); // no device store is opened by this provider
    if (cryptoType == "cryptopro")
        throw CryptoProCSPLoadError();
    return {};
}

std::string CryptoProviderRU::cryptoTypeVersion(std::string_view cryptoType)
{
    crypto::checkKnown(cryptoType);
    crypto::checkAllowed(cryptoType, allowed_);
    std::string version = "null";
    try {
        version = readVersion(cryptoType);
    } catch (const DeviceNotFound&) {
        try {
            keyStoreList(cryptoType == "omt" ? 3 : 0);
            version = readVersion(cryptoType);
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

std::vector<std::string> CryptoProviderRU::keyStoreList(KeyStoreType type)
{
    if (type == 2)
        crypto::checkAllowed(crypto::getTypeByKeyStoreType(type), allowed_);
    // Devices, the MAC token and CSP containers are served by the key-store layers, not built yet.
    throw FunctionNotImplemented();
}

void CryptoProviderRU::selectKeyStore(KeyStoreType type, std::string_view id, bool createNewStore)
{
    if (id == currentId_) {
        currentId_.clear();
    } else {
        currentAlias_.clear();
        currentId_.clear();
    }
    if (type == 4 || type == 8 || type == 9)
        crypto::getTypeByKeyStoreType(type); // FunctionNotImplemented
    if (type != 0 && type != 2 && type != 3)
        throw KeyStoreNotSelected();
    keyStoreList(type);
}

void CryptoProviderRU::clearKeyStoreCache()
{
    try {
        clearKeyCache();
        requireCurrentKeyStore();
    } catch (const std::exception&) {
    }
}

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
    requireCurrentKeyStore();
}

bool CryptoProviderRU::needInitRND()
{
    requireCurrentKeyStore();
}

void CryptoProviderRU::initRND(int (*)(int, int, int, void*))
{
    requireCurrentKeyStore();
}

KeyInfo CryptoProviderRU::setKey(std::string_view)
{
    requireCurrentKeyStore();
}

void CryptoProviderRU::clearKeyCache() {}

void CryptoProviderRU::forgetKey()
{
    currentAlias_.clear();
}

KeyInfo CryptoProviderRU::getKeyInfo()
{
    requireCurrentKeyStore();
}

std::wstring CryptoProviderRU::getKeyPassword()
{
    requireCurrentKeyStore();
}

void CryptoProviderRU::requireCurrentKeyStore() const
{
    throw KeyStoreNotSelected();
}

Multiclient::Multiclient(const std::wstring& password) : masked_(password.size()), mask_(password.size())
{
    auto random = qs::getRandomBytes(static_cast<std::uint32_t>(password.size() * sizeof(std::uint32_t)));
    std::memcpy(mask_.data(), random.data(), random.size());
    qs::secureZero(&random); // with the masked copy, the mask gives the password back
    for (std::size_t i = 0; i < password.size(); ++i)
        masked_[i] = static_cast<std::uint32_t>(password[i]) ^ mask_[i];
}

Multiclient::~Multiclient()
{
    qs::secureZero(masked_.data(), masked_.size() * sizeof(std::uint32_t));
    qs::secureZero(mask_.data(), mask_.size() * sizeof(std::uint32_t));
}

KeyInfo Multiclient::setKey(std::string_view alias)
{
    // Selecting the key needs a current store; the stored password is set on the key once one exists.
    return CryptoProviderRU::setKey(alias);
}

std::shared_ptr<ICryptoProvider> getCryptoProvider()
{
    return std::make_shared<CryptoProviderRU>();
}

std::shared_ptr<ICryptoProvider> getMulticlientProvider(const std::wstring& password)
{
    return std::make_shared<Multiclient>(password);
}
