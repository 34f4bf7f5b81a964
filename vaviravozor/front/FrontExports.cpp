// The request front's plain functions, called by the local server's request module.

#include "base/errors/CommandErrors.h"
#include "base/l10n/SignerTexts.h"
#include "vaviravozor/crash/CrashHandler.h"
#include "vaviravozor/front/CommandProcessing.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/LargeBodies.h"
#include "vaviravozor/front/RequestFront.h"
#include "vaviravozor/front/ServerConfig.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

// The server's text record: a length and bytes that are not zero-terminated.
struct ServerString {
    std::size_t len;
    unsigned char* data;
};

using LogCallback = void (*)(void* context, const char* message);

#define FRONT_EXPORT extern "C" __attribute__((visibility("default")))

// The server's pool allocator, resolved in the server's process.
extern "C" void* ngx_palloc(void* pool, std::size_t size);

namespace
{

// The master that started this worker, once the worker's start has been told; 0 in any other process.
std::atomic<pid_t> serverMaster{0};

// A worker whose master has gone (killed, or a new executable that ended) would hold the port with no
// master to look after it: its next request makes it quit, as a master's quit would, answering what it
// holds.
bool quitWhenMasterGone()
{
    const pid_t master = serverMaster.load();
    if (master == 0 || ::getppid() == master)
        return false;
    ::kill(::getpid(), SIGQUIT);
    return true;
}

std::string toString(const ServerString* text)
{
    return text == nullptr || text->data == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text->data), text->len);
}

// (steady_clock is the monotonic clock; a time not yet come counts as now)
std::optional<std::chrono::steady_clock::time_point> answerDeadline(std::int64_t arrived)
{
    if (arrived <= 0)
        return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point at{std::chrono::milliseconds(arrived)};
    return std::min(at, now) + mac::ANSWER_PATIENCE;
}

} // namespace

FRONT_EXPORT bool copyString(const char* src, std::size_t len, ServerString* out, void* pool)
{
    if (len == 0)
        return false;
    out->data = static_cast<unsigned char*>(ngx_palloc(pool, len));
    if (out->data == nullptr)
        return false;
    std::memcpy(out->data, src, len);
    out->len = len;
    return true;
}

// Once the request's headers have arrived: 0 when the request goes on to transmit() with its body,
// else the status of the answer placed in out (500 when it could not be placed). bodyLength is the
// announced Content-Length, -1 for a chunked body, 0 without one. Another user's request, a refused
// Origin and a large body while its site has another in flight (busy) are answered here, so the server
// discards their bodies unread; the refusals come first, so that a body refused anyway never takes a
// site's place. A large body that goes on holds its site's place in *slot until the server calls
// releaseLargeBody with it, once the request has been answered or given up.
FRONT_EXPORT std::int64_t answerBeforeBody(ServerString* origin, ServerString* uri, void* pool,
                                           const orvex_browser_connection* connection,
                                           std::int64_t bodyLength, void** slot, ServerString* out)
{
    constexpr std::int64_t NO_ANSWER = 500;
    *slot = nullptr;
    try {
        const std::string trimmedOrigin = front::trimOrigin(toString(origin));
        auto result = quitWhenMasterGone() ? orvex_signer::errorAnswer(ShutdownInProgressError())
                                           : orvex_signer::answerBeforeBody(bodyLength != 0, trimmedOrigin,
                                                                            connection, toString(uri));
        if (!result && front::isLargeBody(bodyLength)) {
            auto place = front::LargeBodySlot::take(front::largeBodyLockPath(), trimmedOrigin);
            if (place)
                *slot = place.release();
            else
                result = orvex_signer::errorAnswer(front::LargeRequestBusy());
        }
        if (!result)
            return 0;
        if (!copyString(result->body.data(), result->body.size(), out, pool))
            return NO_ANSWER;
        return orvex_signer::shutdownInProgress ? 102 : result->status;
    } catch (...) {
        // the page gets the service's own error, never the server's bare page
        try {
            const auto answer = orvex_signer::errorAnswer(
                BasicException(202, orvex_signer::localization().message("QS-006002"), ""));
            return copyString(answer.body.data(), answer.body.size(), out, pool) ? answer.status : NO_ANSWER;
        } catch (...) {
            return NO_ANSWER;
        }
    }
}

FRONT_EXPORT void releaseLargeBody(void* slot)
{
    delete static_cast<front::LargeBodySlot*>(slot);
}

// connection: both ends of the browser's connection; null when the caller has none. arrived: when the
// server had the request whole, in milliseconds of the monotonic clock (CLOCK_MONOTONIC); the page's
// answer is due mac::ANSWER_PATIENCE after it, however long the request waited for a thread meanwhile
// (0: from now).
FRONT_EXPORT std::int64_t transmit(ServerString* body, ServerString* origin, ServerString* uri, void* pool,
                                   const orvex_browser_connection* connection, std::int64_t arrived,
                                   ServerString* out)
{
    constexpr std::int64_t NO_ANSWER = 500;
    try {
        // the body is read where the server keeps it: a copy of tens of megabytes costs more than
        // all the checks of a request
        const std::string_view whole =
            body == nullptr || body->data == nullptr
                ? std::string_view()
                : std::string_view(reinterpret_cast<const char*>(body->data), body->len);
        const auto request = front::splitFrameTransport(whole);
        const std::string trimmedOrigin = front::trimOrigin(toString(origin));
        TransmitResult result = orvex_signer::transmit(request.text, trimmedOrigin, connection, toString(uri),
                                                       false, answerDeadline(arrived));
        // (the update that began the shutdown answers its own caller: a 102 is no final answer)
        const std::int64_t status =
            orvex_signer::shutdownInProgress && !result.beganShutdown ? 102 : result.status;
        const std::string text =
            request.frame ? front::framePage(result.body, trimmedOrigin) : std::move(result.body);
        if (!copyString(text.data(), text.size(), out, pool))
            return NO_ANSWER;
        return status;
    } catch (...) {
        return NO_ANSWER;
    }
}

FRONT_EXPORT void setLanguage(LogCallback log, void* context)
{
    try {
        resetLanguage();
        log(context, "Set language is successful");
    } catch (...) {
        try {
            log(context, "Error set language");
        } catch (...) {
        }
    }
}

FRONT_EXPORT const char* checkNginxConfig(const char* path, std::size_t length)
{
    return server_config::checkConfig(std::string(path, length));
}

FRONT_EXPORT void setPort()
{
    server_config::setPort();
}

FRONT_EXPORT void checkOldNginxProcess(LogCallback log, void* context)
{
    // (called once by each worker as it starts, a child of its master)
    serverMaster = ::getppid();
    server_config::checkOldNginxProcess([log, context](const char* message) { log(context, message); });
}

// Crash logs of the server's workers, with a line in the server's error log and the alert on the
// user's display.
FRONT_EXPORT void setCrashHandlerHost()
{
    try {
        crash::setCrashHandler(host::makeHostPath("logs/crash_host.log"), utils::crashNotice());
    } catch (...) {
    }
}
