#pragma once

#include "base/errors/BasicException.h"
#include "vaviravozor/front/DeadlineMutex.h"
#include "vaviravozor/front/SameUser.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The HTTP status and text of one answer of the request front.
struct TransmitResult {
    std::int64_t status = 200;
    std::string body;
    // The answer of the update whose server restart began the shutdown: it keeps its status, while
    // every later request of the process is refused (102).
    bool beganShutdown = false;
};

// Commands that have passed the update lock and not yet finished.
struct ActiveCommandCounter {
    std::atomic<std::int32_t> m_value{0};
};

namespace orvex_signer
{

// Set once an update has begun to restart the server; never cleared in the process.
extern std::atomic<bool> shutdownInProgress;
// Held by an update for its whole run; every other command passes through it first, waiting for it
// until the request's deadline at most.
extern DeadlineMutex m_updateMutex;
extern ActiveCommandCounter activeCommands;

// Checks one request (same user, empty request, Origin, shutdown), parses it and runs it: in the
// server's worker it is forwarded to the request process (or run here when the caller has no
// browser connection, null); in the request process (inVaviravozor) it always runs here through
// the core library.
// Command-level failures become the error of the answer; only a failure to write the answer
// text leaves as an exception.
// A forwarded request is answered by the deadline (by default mac::ANSWER_PATIENCE from now): with the
// request process's answer, or with the error that it does not answer (mac::RequestProcessSilent).
TransmitResult transmit(std::string_view data, const std::string& origin,
                        const detector::BrowserConnection* connection, const std::string& uri,
                        bool inVaviravozor,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The answer of a request that is settled by its headers alone, before its body is read: the browser
// check text of an empty request to "/" (hasBody false, no Origin), the refusal of another user's
// browser (403, 102), of an Origin "null" or of this machine (403, 206) and of a request during an
// update's shutdown, so that such a body is never stored, copied or parsed. nullopt when the request
// goes on to transmit() with its body.
std::optional<TransmitResult> answerBeforeBody(bool hasBody, const std::string& origin,
                                               const detector::BrowserConnection* connection,
                                               const std::string& uri);

// The answer of a request that fails before it is run: the error with a null result, status 200.
TransmitResult errorAnswer(const BasicException& error);

} // namespace orvex_signer

namespace front
{

inline constexpr char FRAMETRANSPORT_PREFIX[] = "__frametransport__=";

// The body without the frame-transport prefix, and whether it had one at its start; the text is a
// view into the body.
struct RequestBody {
    bool frame = false;
    std::string_view text;
};
RequestBody splitFrameTransport(std::string_view body);

// An https Origin loses its path (scheme, host and port stay); other origins stay whole.
std::string trimOrigin(std::string origin);

// The HTML page that hands the answer to the parent window of a hidden frame. The answer and
// the origin are written so that neither can end the script element or the origin's string.
std::string framePage(std::string_view answer, std::string_view origin);

// Starts the program detached from the caller: the intermediate child is reaped at once and the
// program, a grandchild in a session of its own, keeps none of the caller's descriptors (0-2 lead
// to /dev/null). True when the program was executed.
bool startDetached(const std::string& path);

// True when the request process of this installation runs (it holds the mark of the queue folder).
bool vaviravozorRuns();

// True when the request process of this installation shows a window: a dialog host it started still
// runs.
// False also when the process table cannot be read.
bool vaviravozorShowsWindow();

// Starts the request process when none of this installation runs, after removing the queue files left
// in the queue folder. Another worker's start (its lock) is waited for until the deadline at most:
// mac::RequestProcessSilent (not begun) then, as a worker stopped while it starts one holds it.
void ensureVaviravozorRuns(std::chrono::steady_clock::time_point deadline);

} // namespace front
