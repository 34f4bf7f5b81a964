/*
 * Carries JSON objects over a socket, each as one frame of length and text. send and receive build
 * on writeAll and readAll, which loop until every byte has moved, since one socket call may move
 * fewer. A failed or refused frame closes the descriptor, because the two ends would no longer
 * agree where the next frame begins; fd_ is then -1 and later calls fail at once.
 */
#include "dialogs/toolkit/remote/MessageStream.h"

#include "base/json/JsonParse.h"
#include "base/text/SecureZero.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace toolkit::remote
{

MessageStream::~MessageStream()
{
    close();
}

void MessageStream::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // The -1 makes a second close harmless: the number may by then belong to another open file.
    fd_ = -1;
}

bool MessageStream::writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends
        // the process by default.
        const ssize_t written = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool MessageStream::readAll(char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd_, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed its end, even in the middle of a frame.
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool MessageStream::send(const nlohmann::json& message)
{
    if (fd_ < 0)
        return false;
    std::string body = message.dump();
    const std::size_t size = body.size();
    // A body of 300 bytes gets the header 0, 0, 1, 44 (1 * 256 + 44).
    const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                            static_cast<char>(size >> 8), static_cast<char>(size)};
    const bool sent = size <= MAX_MESSAGE && writeAll(header, sizeof header) && writeAll(body.data(), size);
    wipeString(body);
    if (!sent)
        close();
    return sent;
}

std::optional<nlohmann::json> MessageStream::receive()
{
    if (fd_ < 0)
        return std::nullopt;
    unsigned char header[4];
    if (!readAll(reinterpret_cast<char*>(header), sizeof header)) {
        close();
        return std::nullopt;
    }
    const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
    // Checked before the buffer is allocated, so a bad length cannot claim up to 4 GiB.
    if (size > MAX_MESSAGE) {
        close();
        return std::nullopt;
    }
    std::string body(size, '\0');
    std::optional<nlohmann::json> message;
    if (readAll(body.data(), size))
        message = json_text::parseOrDiscarded(body);
    wipeString(body);
    if (!message || message->is_discarded() || !message->is_object()) {
        close();
        return std::nullopt;
    }
    return message;
}

void wipeString(std::string& text)
{
    qs::secureZero(text.data(), text.capacity());
    text.clear();
}

} // namespace toolkit::remote
