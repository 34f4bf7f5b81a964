// The core library's exports; the version script hides every other symbol.

#include "api/entry/Transmit.h"
#include "base/system/BetweenItems.h"
#include "base/system/CardActivity.h"

#include <cstdint>

#define ORVEX_EXPORT __attribute__((visibility("default")))

extern "C" {

struct QSVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t patch;
    std::uint32_t build;
};

ORVEX_EXPORT std::uint16_t transmit(const JsonCommand* command, JsonAnswer* answer)
{
    return orvex_signer::transmit(command, answer);
}

ORVEX_EXPORT QSVersion QS_getVersion()
{
    return {orvex_signer::VERSION_MAJOR, orvex_signer::VERSION_MINOR, orvex_signer::VERSION_PATCH,
            orvex_signer::VERSION_BUILD};
}

ORVEX_EXPORT int QS_installId(char** out)
{
    return out == nullptr ? 0 : orvex_signer::installId(out);
}

ORVEX_EXPORT int QS_clearCache()
{
    return orvex_signer::clearCache();
}

// Called by the request process, and only by it, once it has loaded the library: from now on the
// library shows its card waits through the marker file of the queue folder (see CardActivity.h).
ORVEX_EXPORT void QS_showCardWaits(const char* queueFolder)
{
    if (queueFolder != nullptr)
        card_activity::showIn(queueFolder);
}

// Called by the request process once it has loaded the library: between the items of a long request the
// library calls back, so that the request process may serve other sites' requests meanwhile (see
// BetweenItems.h). A null call stops the calls.
ORVEX_EXPORT void QS_serveBetweenItems(between_items::Call call, void* context)
{
    between_items::set(call, context);
}

} // extern "C"
