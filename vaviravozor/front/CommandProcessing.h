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

// How long the front waits for the request process's answer while that process runs.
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

// The front's side of one exchange: the request {"address", "data", "localAddress", "localPort",
// "origin", "port", "uri"} goes to the request process over a fresh queue and its answer text comes
// back. "port" and "address" are the browser's end of the connection, the other two the server's
// end, each as the socket address holds it; all are 0 without a connection. An IPv6 connection
// adds its two addresses as hexadecimal texts, "address6" and "localAddress6".
// ipc::MessageQueueError when the exchange fails or the request process ends without answering,
// ipc::WaitTimedOut when the wait runs out, RequestProcessBusy when the request was taken back
// unread because the request process shows a window of another request or waits for a card.
std::string commandProcessing(std::string_view data, const std::string& origin,
                              const detector::BrowserConnection* connection, const std::string& uri);

// The connection named by a request's members ("address", "port", "localAddress", "localPort", and
// "address6" and "localAddress6" for IPv6); a missing member reads as 0, an IPv6 address that is
// not 16 bytes of hexadecimal text gives no connection.
detector::BrowserConnection connectionOfRequest(const nlohmann::json& request);

} // namespace mac
