/*
 * Lists the CSP's readers by opening a provider context, asking it for one record at a time until
 * it reports the end, and converting each record's name to UTF-8.
 */
#include "commands/crypto/CspReaders.h"

#include "base/text/Encoding.h"
#include "provider/csp/Provider.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <cstdint>

namespace crypto_api
{

namespace
{

constexpr unsigned char PROVIDER_TYPE_GOST_2012_256 = 75;
constexpr unsigned VERIFY_CONTEXT = 0xF0000000u;
constexpr unsigned ENUM_READERS = 114;
constexpr unsigned FIRST = 1;
constexpr std::uint32_t NO_MORE_ITEMS = 259;

// A reader record holds the reader's nickname and then its name, each ending in a zero byte.
std::string readerName(const ByteVector& record)
{
    // The bytes of "A", zero, "Reader 1", zero give "Reader 1"; a record without a zero is taken
    // whole as the name.
    const auto nicknameEnd = std::find(record.begin(), record.end(), 0);
    if (nicknameEnd == record.end())
        return capi::textUpToZero(record);
    return capi::textUpToZero(ByteVector(nicknameEnd + 1, record.end()));
}

} // namespace

std::vector<std::string> availableReaders()
{
    const capi::Provider provider("", PROVIDER_TYPE_GOST_2012_256, VERIFY_CONTEXT);
    std::vector<std::string> readers;
    // The first call starts the enumeration; later ones pass 0 to move on, as repeating FIRST
    // would restart it endlessly.
    for (unsigned flags = FIRST;; flags = 0) {
        ByteVector record;
        try {
            record = provider.param(ENUM_READERS, flags);
        } catch (const CryptoApiError& error) {
            // The end of the list arrives as an error code; any other failure discards the names
            // gathered so far.
            if (error.code() == NO_MORE_ITEMS)
                break;
            throw;
        }
        readers.push_back(encoding::cp1251_to_utf8(readerName(record)));
    }
    return readers;
}

} // namespace crypto_api
