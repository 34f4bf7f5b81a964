/*
 * Runs the call on a block owned jointly by the waiting caller and the call's thread, so a call
 * that returns after the wait ended still writes to live memory.
 */
#include "devices/pcsc/CardCall.h"

#include "base/system/BoundedCall.h"
#include "devices/pcsc/SilentReaders.h"

#include <memory>

namespace
{

// What the call works on, shared with its thread, which may outlive the wait.
struct Shared {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    LONG result = SCARD_F_UNKNOWN_ERROR;
};

} // namespace

std::optional<CardCallResult> callCard(const std::string& reader, SCARDCONTEXT context, SCARDHANDLE card,
                                       std::chrono::milliseconds limit,
                                       std::function<LONG(SCARDCONTEXT, SCARDHANDLE&)> call)
{
    auto shared = std::make_shared<Shared>();
    shared->context = context;
    shared->card = card;
    const bool inTime = callWithin(
        limit, [shared, call = std::move(call)] { shared->result = call(shared->context, shared->card); },
        [shared, reader] {
            // A connect given up earlier may have set the card since, or failed and left it zero.
            if (shared->card != 0)
                SCardDisconnect(shared->card, SCARD_LEAVE_CARD);
            if (shared->context != 0)
                SCardReleaseContext(shared->context);
            silent_readers::callReturned(reader);
        });
    if (!inTime) {
        // If the late call was already counted as returned, this brings the reader's count from -1
        // back to 0.
        silent_readers::callGivenUp(reader);
        return std::nullopt;
    }
    return CardCallResult{shared->result, shared->card};
}
