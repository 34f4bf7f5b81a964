/*
 * Serves the fingerprint's token from the global property store and creates it there on first use.
 */
#include "commands/detector/SwtToken.h"

#include "api/properties/ClientProperties.h"
#include "base/system/Random.h"
#include "base/text/Hex.h"

namespace detector
{

std::string getSWTToken(const ClientProperties& globalStore)
{
    try {
        return globalStore.get(SWT_PROPERTY);
    } catch (const ClientPropertyNotSet&) {
        // Only an absent key leads here; other store errors reach the caller, so a failed read
        // does not replace an existing token.
        const std::string token = conv::bytes_to_hex(qs::getRandomBytes(32));
        globalStore.set(SWT_PROPERTY, token);
        return token;
    }
}

} // namespace detector
