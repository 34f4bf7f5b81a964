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

std::string commandProcessing(const std::string& data, const std::string& origin, std::uint16_t port,
                              const std::string& uri)
{
    auto queue = ipc::MessageQueue::createFresh(host::tmpFolderPath(), messageQueueId);
    const nlohmann::json request{
        {"data", upToZero(data)}, {"origin", upToZero(origin)}, {"port", port}, {"uri", upToZero(uri)}};
    queue.push(request.dump(), ipc::MessageQueue::REQUEST);
    return queue.pop(ipc::MessageQueue::ANSWER, std::chrono::steady_clock::now() + ANSWER_PATIENCE,
                     front::vaviravozorRuns);
}

} // namespace mac
