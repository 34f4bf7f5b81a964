/*
 * Fits the general CSP container to CryptoPro CSP. Both constructors first check that this CSP
 * answers, then settle the id: the unique name of an existing container, or a random provisional
 * one that createKey later replaces. Digests and signature checks are passed on to the CryptoAPI
 * helpers.
 */
#include "provider/csp/CryptoProContainer.h"

#include "base/fs/DynamicLibrary.h"
#include "base/system/Random.h"
#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "base/text/Strings.h"
#include "provider/csp/CapiErrors.h"
#include "provider/csp/DigestCryptoApi.h"
#include "provider/csp/Verification.h"
#include "provider/registry/CryptoTypes.h"

#include <memory>

namespace
{

constexpr capi::PROV_TYPE GOST_2001 = 75;

std::shared_ptr<capi::Provider> providerFor(std::string_view name)
{
    // A library that does not load and a provider type that is not defined both mean that the CSP
    // is not usable here, so they become one error. Other failures pass through unchanged.
    try {
        return std::make_shared<capi::Provider>(name, GOST_2001, 0xF0000000u);
    } catch (const LoadLibraryError&) {
        throw CryptoProCSPLoadError();
    } catch (const capi::ProvTypeNotDef&) {
        throw CryptoProCSPLoadError();
    }
}

std::string uniqueNameOf(std::string_view id)
{
    if (!id.empty())
        return providerFor(id)->stringParam(36, 0);
    // Without an id the name comes from the provider's answer to parameter 110. That name is then
    // opened to obtain the unique one, which the base class needs for its probes.
    const std::string chosen = providerFor("")->stringParam(110, 0);
    if (chosen.empty())
        throw KeyStoreNotSelected();
    return providerFor(encoding::utf8_or_cp1251_to_utf8(chosen))->stringParam(36, 0);
}

} // namespace

void CryptoProContainer::checkInstalled()
{
    if (providerFor("")->vendor() != "Crypto-Pro")
        throw CryptoProCSPLoadError();
}

CryptoProContainer::CryptoProContainer(std::string_view id) : Container(id, GOST_2001)
{
    checkInstalled();
    std::string unique;
    try {
        unique = uniqueNameOf(id);
    } catch (const FunctionCanceled&) {
        // Cancelling the choice is reported the same way as choosing nothing.
        throw KeyStoreNotSelected();
    }
    if (unique.empty())
        throw KeyStoreNotSelected();
    setId(encoding::utf8_or_cp1251_to_utf8(unique));
}

CryptoProContainer::CryptoProContainer() : Container(GOST_2001)
{
    checkInstalled();
    // Sixteen random bytes give 32 hex digits.
    const std::string id = conv::bytes_to_hex(qs::getRandomBytes(16));
    if (id.empty())
        throw KeyStoreNotSelected();
    setId(id);
}

std::string CryptoProContainer::cryptoType() const
{
    return crypto_types::CRYPTO_PRO_CSP;
}

void CryptoProContainer::createNewKey(std::string_view alias, std::uint16_t systemId,
                                      const AlgorithmId& signAlgorithm, std::string_view paramSetOid,
                                      std::string_view secondOid, std::wstring_view password)
{
    // Only the combination is refused: a Cyrillic alias without HDIMAGE, or HDIMAGE with no
    // Cyrillic letters, goes on to the base class.
    if (alias.find("HDIMAGE") != std::string_view::npos && qs::isContainCyrillic(alias))
        throw KeyAliasContainCyrillic();
    Container::createNewKey(alias, systemId, signAlgorithm, paramSetOid, secondOid, password);
}

std::shared_ptr<DigestEngine> CryptoProContainer::digestEngine()
{
    return std::make_shared<DigestCryptoApi>();
}

bool CryptoProContainer::verifySign(const ByteVector& data, const ByteVector& signature,
                                    const ByteVector& publicKey, const AlgorithmId& signAlgorithm,
                                    std::string_view paramSetOid, bool)
{
    return capi::verifySign(data, publicKey, signAlgorithm, paramSetOid, signature);
}
