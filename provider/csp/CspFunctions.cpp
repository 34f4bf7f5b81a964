/*
 * Lists CSP containers, reads the CSP version and opens CSP containers as key stores. The two
 * queries each open a short-lived verification context without a container name, so they touch no
 * key. getKeyStore returns a CryptoProContainer behind the KeyStore interface. The functions share
 * no state.
 */
#include "provider/csp/CspFunctions.h"

#include "base/text/Encoding.h"
#include "provider/csp/CapiErrors.h"
#include "provider/csp/CryptoProContainer.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>

namespace capi
{

std::vector<std::string> availableContainers(const std::vector<unsigned char>& providerTypes, unsigned flags)
{
    std::vector<std::string> names;
    for (const unsigned char type : providerTypes) {
        try {
            const Provider provider("", type, 0xF0000000u);
            // Nothing in the loop ends it but the exception from stringParam. The first pass adds
            // bit 1 to flags and later passes bit 2, so callers must leave both bits clear.
            for (unsigned next = 1;; next = 2)
                names.push_back(encoding::utf8_or_cp1251_to_utf8(provider.stringParam(2, flags | next)));
        } catch (...) {
            // the end of the list, or a CSP that cannot list this type
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string version(unsigned char provType)
{
    const Provider provider("", provType, 0xF0000000u);
    const ByteVector bytes = provider.param(5, 0);
    if (bytes.empty())
        throw plainError(0x80090020u, "CP-000001");
    std::string text = std::to_string(bytes[0]);
    // Bytes 0, 5, 0, 0 start the text as "0", put "5." before it and skip the zeros, which gives
    // "5.0".
    for (std::size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            text = std::to_string(bytes[i]) + "." + text;
    return text;
}

std::shared_ptr<KeyStore> getKeyStore(KeyStoreType type, std::string_view id, bool isNew)
{
    if (type != 2)
        throw KeyStoreNotSelected();
    if (isNew)
        return std::make_shared<CryptoProContainer>();
    return std::make_shared<CryptoProContainer>(id);
}

bool isCspCryptoType(std::string_view cryptoType)
{
    return cryptoType == crypto_types::CRYPTO_PRO_CSP || cryptoType == crypto_types::SIGNAL_COM_CSP ||
           cryptoType == crypto_types::VIP_NET_CSP || cryptoType == crypto_types::MICROSOFT_CSP;
}

} // namespace capi
