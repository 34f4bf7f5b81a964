/*
 * Checks MessageStream over a local socket pair, with the stream on one end and a bare descriptor
 * on the other. The bare end lets a test send bytes that a well-behaved peer would not, or vanish
 * altogether.
 */
#include "dialogs/toolkit/remote/MessageStream.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using toolkit::remote::MessageStream;

// The stream takes over the first descriptor; the pair closes the second unless a test has set far
// to -1.
struct StreamPair {
    StreamPair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near = std::make_unique<MessageStream>(fds[0]);
        far = fds[1];
    }
    ~StreamPair()
    {
        if (far >= 0)
            ::close(far);
    }
    void writeRaw(const std::string& bytes) const
    {
        ASSERT_EQ(::write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::unique_ptr<MessageStream> near;
    int far = -1;
};

// Puts the body's length in front as four bytes, highest first: the five bytes of [1,2] get 00 00
// 00 05.
std::string framed(const std::string& body)
{
    const std::size_t n = body.size();
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           body;
}

TEST(MessageStreamTest, MessagesCrossWithTheirLengthFirst)
{
    StreamPair pair;
    MessageStream far(pair.far);
    // The second stream now owns the descriptor, so the pair must not close it again.
    pair.far = -1;
    const nlohmann::json sent{{"op", "setText"}, {"text", "Токен №1 \"\\"}};
    ASSERT_TRUE(pair.near->send(sent));
    EXPECT_EQ(far.receive(), sent);
    ASSERT_TRUE(far.send({{"event", "close"}}));
    EXPECT_EQ(pair.near->receive(), nlohmann::json({{"event", "close"}}));
}

TEST(MessageStreamTest, UnreadableInputClosesTheStream)
{
    // The first header announces 0x01000000 bytes, about 16 million. Headers with zero bytes need
    // an explicit string length, or they would end at the first zero.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"too long", std::string("\x01\x00\x00\x00", 4) + "{}"},
        {"not JSON", framed("{\"op\":")},
        {"not an object", framed("[1,2]")},
        {"cut short", framed("{\"op\":\"close\"}").substr(0, 8)},
        {"header cut short", std::string("\x00\x00", 2)},
        {"nested too deep", framed("{\"op\":" + std::string(100000, '[') + std::string(100000, ']') + "}")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        StreamPair pair;
        pair.writeRaw(bytes);
        ::shutdown(pair.far, SHUT_WR);
        EXPECT_FALSE(pair.near->receive());
        // One bad message ends the stream for good, in both directions.
        EXPECT_FALSE(pair.near->open());
        EXPECT_FALSE(pair.near->send({{"op", "close"}}));
    }
}

TEST(MessageStreamTest, APeerThatIsGoneEndsTheStreamWithoutASignal)
{
    StreamPair pair;
    ::close(pair.far);
    pair.far = -1;
    EXPECT_FALSE(pair.near->send({{"op", "close"}}));
    EXPECT_FALSE(pair.near->open());
}

} // namespace
