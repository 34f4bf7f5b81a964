#include "vaviravozor/front/CommandProcessing.h"

#include "base/json/QuickJsonWriter.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Hex.h"
#include "vaviravozor/front/CardWait.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/RequestFront.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace mac
{
namespace
{

std::atomic<std::uint64_t> messageQueueId{1};

// The texts cross as zero-terminated strings.
std::string_view upToZero(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

std::string commandProcessing(std::string_view data, const std::string& origin,
                              const detector::BrowserConnection* connection, const std::string& uri,
                              std::chrono::steady_clock::time_point deadline)
{
    // (a request that waited out its time for a thread of the server's pool is not sent at all)
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        throw RequestProcessSilent(RequestProcessSilent::Request::NOT_BEGUN);
    auto queue = [left] {
        try {
            return ipc::MessageQueue::createFresh(
                host::tmpFolderPath(), messageQueueId,
                std::min<std::chrono::milliseconds>(left, std::chrono::seconds(10)));
        } catch (const ipc::MessageQueueError& error) {
            // every name is held by a request that the running request process has not answered
            if (error.error() == EEXIST && front::vaviravozorRuns())
                throw RequestProcessSilent(RequestProcessSilent::Request::NOT_BEGUN);
            throw;
        }
    }();
    const detector::BrowserConnection ends =
        connection != nullptr ? *connection : detector::BrowserConnection{};
    // "data", the body, is written into the request text straight from where it stands
    nlohmann::json request{{"address", ends.peer_address}, {"localAddress", ends.local_address},
                           {"localPort", ends.local_port},  {"origin", upToZero(origin)},
                           {"port", ends.peer_port},        {"uri", upToZero(uri)}};
    if (ends.ipv6 != 0) {
        request["address6"] = conv::bytes_to_hex(ends.peer_address6);
        request["localAddress6"] = conv::bytes_to_hex(ends.local_address6);
    }
    // The request process serves one request at a time: while it waits for the user at a window, a
    // request behind it is taken back before it is read and answered at once, not after the window;
    // so it is while it waits for a card, which may take up to the card's time limit.
    const auto lookAtWindows = std::chrono::steady_clock::now() + WINDOW_GRACE;
    const auto lookAtCards = std::chrono::steady_clock::now() + front::CARD_GRACE;
    // what the request process was found waiting for, to name it in the busy answer
    auto waiting = RequestProcessBusy::Waiting::WINDOW;
    const auto stillWaiting = [lookAtWindows, lookAtCards, &waiting] {
        const auto now = std::chrono::steady_clock::now();
        if (!front::vaviravozorRuns())
            return false;
        if (now >= lookAtWindows && front::vaviravozorShowsWindow())
            return false;
        if (now >= lookAtCards && front::vaviravozorWaitsForCard()) {
            waiting = RequestProcessBusy::Waiting::CARD;
            return false;
        }
        return true;
    };
    const std::string text =
        json_text::quickDumpWith(request, "data", upToZero(data), nlohmann::json::error_handler_t::strict);
    // The request process reads requests as they arrive and serves them in turn by site, so a request
    // it has read may still wait behind one that shows a window or waits for a card. It takes the claim
    // as it begins on this request; until then this request can be taken back as one never read.
    queue.mark(ipc::MessageQueue::CLAIM);
    const bool taken = (queue.push(text, ipc::MessageQueue::REQUEST, deadline, stillWaiting) &&
                        queue.waitReceived(deadline, stillWaiting)) ||
                       !queue.withdraw(ipc::MessageQueue::REQUEST);
    if (!taken) {
        if (!front::vaviravozorRuns())
            throw ipc::MessageQueueError::of("msgrcv", ETIMEDOUT);
        if (std::chrono::steady_clock::now() >= deadline)
            throw RequestProcessSilent(RequestProcessSilent::Request::NOT_BEGUN);
        throw RequestProcessBusy(waiting);
    }
    bool begun = false, takenBack = false;
    const auto answerComing = [&] {
        if (!begun) {
            if (stillWaiting())
                return true;
            if (queue.withdraw(ipc::MessageQueue::CLAIM)) {
                takenBack = true;
                return false;
            }
            begun = true;
        }
        return front::vaviravozorRuns();
    };
    try {
        return queue.pop(ipc::MessageQueue::ANSWER, deadline, answerComing);
    } catch (const ipc::WaitTimedOut&) {
        // Once the request process has begun on the request it carries it out when it can (it may only
        // be stopped or slow): the page is told so, not that the request failed.
        bool takenBackNow = false;
        try {
            takenBackNow = !begun && queue.withdraw(ipc::MessageQueue::CLAIM);
        } catch (const std::exception&) {
        }
        throw RequestProcessSilent(takenBackNow ? RequestProcessSilent::Request::NOT_BEGUN
                                                : RequestProcessSilent::Request::BEGUN);
    } catch (const ipc::MessageQueueError&) {
        if (takenBack && front::vaviravozorRuns())
            throw RequestProcessBusy(waiting);
        throw;
    }
}

RequestProcessBusy::RequestProcessBusy(Waiting waiting)
    : BasicException(
          202, orvex_signer::localization().message(waiting == Waiting::CARD ? "QS-008020" : "QS-008010"), "")
{
}

RequestProcessSilent::RequestProcessSilent(Request request)
    : BasicException(
          202, orvex_signer::localization().message(request == Request::BEGUN ? "QS-008015" : "QS-008014"),
          "")
{
}

detector::BrowserConnection connectionOfRequest(const nlohmann::json& request)
{
    const auto number = [&request](const char* name) { return request.value(name, std::uint64_t{0}); };
    detector::BrowserConnection connection{};
    connection.peer_address = static_cast<std::uint32_t>(number("address"));
    connection.peer_port = static_cast<std::uint16_t>(number("port") & 0xFFFF);
    connection.local_address = static_cast<std::uint32_t>(number("localAddress"));
    connection.local_port = static_cast<std::uint16_t>(number("localPort") & 0xFFFF);
    // an IPv6 connection names both its addresses whole
    const auto address6 = [&request](const char* name, std::uint8_t(&address)[16]) {
        const auto member = request.find(name);
        if (member == request.end() || !member->is_string())
            return false;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = conv::hex_to_bytes(member->get_ref<const std::string&>());
        } catch (const std::exception&) {
            return false;
        }
        if (bytes.size() != sizeof address)
            return false;
        std::copy(bytes.begin(), bytes.end(), address);
        return true;
    };
    if (request.contains("address6") || request.contains("localAddress6")) {
        detector::BrowserConnection six{};
        six.ipv6 = 1;
        six.peer_port = connection.peer_port;
        six.local_port = connection.local_port;
        // a half-named IPv6 connection is no connection at all
        if (!address6("address6", six.peer_address6) || !address6("localAddress6", six.local_address6))
            return detector::BrowserConnection{};
        return six;
    }
    return connection;
}

} // namespace mac
