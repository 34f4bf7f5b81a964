#pragma once

#include "base/errors/BasicException.h"
#include "vaviravozor/front/SameUser.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mac
{

// How long a page waits for its answer, counted from the moment the server had its request whole (a
// wait for a thread of the server's pool included).
inline constexpr std::chrono::seconds ANSWER_PATIENCE{300};
// How long a request waits to be taken by the request process before the front looks whether that
// process is held by a window of another request (and then looks again once a second).
inline constexpr std::chrono::seconds WINDOW_GRACE{2};

// The request process is waiting for the user at a window of another request, or for a card, and this
// request was taken back before it began: code 202 with the text that names what it waits for
// ("QS-008010" a window, "QS-008020" a card or token).
class RequestProcessBusy : public BasicException
{
  public:
    enum class Waiting { WINDOW, CARD };
    explicit RequestProcessBusy(Waiting waiting = Waiting::WINDOW);
};

// The request process did not answer within the request's limit: code 202 with a text that says so.
// NOT_BEGUN: it never began on the request, which is never carried out ("QS-008014"). BEGUN: it had
// begun on it, and goes on with it when it can, so the page is not told that the request failed but
// that it may still be carried out ("QS-008015").
class RequestProcessSilent : public BasicException
{
  public:
    enum class Request { NOT_BEGUN, BEGUN };
    explicit RequestProcessSilent(Request request);
};

// The front's side of one exchange: the request {"address", "data", "localAddress", "localPort",
// "origin", "port", "uri"} goes to the request process over a fresh queue and its answer text comes
// back. "port" and "address" are the browser's end of the connection, the other two the server's
// end, each as the socket address holds it; all are 0 without a connection. An IPv6 connection
// adds its two addresses as hexadecimal texts, "address6" and "localAddress6".
// ipc::MessageQueueError when the exchange fails or the request process ends without answering,
// RequestProcessSilent when the deadline passes first (at once when it has passed already),
// RequestProcessBusy when the request was taken back unread because the request process shows a window
// of another request or waits for a card.
std::string commandProcessing(
    std::string_view data, const std::string& origin, const detector::BrowserConnection* connection,
    const std::string& uri,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + ANSWER_PATIENCE);

// The connection named by a request's members ("address", "port", "localAddress", "localPort", and
// "address6" and "localAddress6" for IPv6); a missing member reads as 0, an IPv6 address that is
// not 16 bytes of hexadecimal text gives no connection.
detector::BrowserConnection connectionOfRequest(const nlohmann::json& request);

} // namespace mac
