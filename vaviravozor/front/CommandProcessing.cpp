#include "vaviravozor/front/CommandProcessing.h"

#include "base/text/Hex.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/RequestFront.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace mac
{
namespace
{

std::atomic<std::uint64_t> messageQueueId{1};

// The texts cross as zero-terminated strings.
std::string upToZero(const std::string& text)
{
    return text.substr(0, std::strlen(text.c_str()));
}

} // namespace

std::string commandProcessing(const std::string& data, const std::string& origin,
                              const detector::BrowserConnection* connection, const std::string& uri)
{
    auto queue = ipc::MessageQueue::createFresh(host::tmpFolderPath(), messageQueueId);
    const detector::BrowserConnection ends =
        connection != nullptr ? *connection : detector::BrowserConnection{};
    nlohmann::json request{
        {"address", ends.peer_address}, {"data", upToZero(data)},     {"localAddress", ends.local_address},
        {"localPort", ends.local_port}, {"origin", upToZero(origin)}, {"port", ends.peer_port},
        {"uri", upToZero(uri)}};
    if (ends.ipv6 != 0) {
        request["address6"] = conv::bytes_to_hex(ends.peer_address6);
        request["localAddress6"] = conv::bytes_to_hex(ends.local_address6);
    }
    queue.push(request.dump(), ipc::MessageQueue::REQUEST);
    return queue.pop(ipc::MessageQueue::ANSWER, std::chrono::steady_clock::now() + ANSWER_PATIENCE,
                     front::vaviravozorRuns);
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
