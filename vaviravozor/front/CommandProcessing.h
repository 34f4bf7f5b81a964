#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mac
{

// How long the front waits for the request process's answer while that process runs.
inline constexpr std::chrono::seconds ANSWER_PATIENCE{300};

// The front's side of one exchange: the request {"data", "origin", "port", "uri"} goes to the
// request process over a fresh queue and its answer text comes back. ipc::MessageQueueError when
// the exchange fails, when the request process ends without answering or when the wait runs out.
std::string commandProcessing(const std::string& data, const std::string& origin, std::uint16_t port,
                              const std::string& uri);

} // namespace mac
