#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>

namespace toolkit::remote
{

// One end of the stream between the core library and the dialog host: JSON messages, each preceded by its
// length as four bytes, most significant first. The descriptor is owned and closed at destruction.
class MessageStream
{
  public:
    // Larger messages are refused: the biggest one carries a certificate or an icon.
    static constexpr std::size_t MAX_MESSAGE = 4 * 1024 * 1024;

    explicit MessageStream(int fd) : fd_(fd) {}
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }

    // False when the peer is gone; the stream is closed then.
    bool send(const nlohmann::json& message);
    // The next message; nothing when the peer closed the stream, died or sent something unreadable (the
    // stream is closed then).
    std::optional<nlohmann::json> receive();
    void close();

  private:
    bool writeAll(const char* data, std::size_t size);
    bool readAll(char* data, std::size_t size);

    int fd_;
};

// Overwrites a string's characters, for texts that carried a typed secret.
void wipeString(std::string& text);

} // namespace toolkit::remote
