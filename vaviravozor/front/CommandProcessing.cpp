#include "vaviravozor/front/CommandProcessing.h"

#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/RequestFront.h"

#include <nlohmann/json.hpp>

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
    const nlohmann::json request{
        {"address", ends.peer_address}, {"data", upToZero(data)},     {"localAddress", ends.local_address},
        {"localPort", ends.local_port}, {"origin", upToZero(origin)}, {"port", ends.peer_port},
        {"uri", upToZero(uri)}};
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
    return connection;
}

} // namespace mac
