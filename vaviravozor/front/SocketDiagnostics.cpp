/*
 * Asks the Linux kernel about single TCP sockets through a netlink socket that stays open for the
 * object's lifetime. A question is built as one message, sent, and matched to its answer by a
 * sequence number that grows with each request. find() looks up one socket by both its ends, and
 * answers() makes an empty listing to learn whether the kernel can be asked at all. Callers need
 * both, because find() gives nullopt for a missing socket as well as for a failed exchange.
 */
#include "vaviravozor/front/SocketDiagnostics.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace detector
{
namespace
{

// Sent as it lies in memory: the 16-byte netlink header with the 56-byte question right behind it,
// 72 bytes in all.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Starts as an IPv4 TCP question with every other field zero, including the state mask; callers
// set what differs.
DiagRequest makeRequest(std::uint32_t sequence, std::uint16_t flags)
{
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | flags;
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // no cookie: the socket is named by its addresses alone
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// Only the ports arrive in network byte order and are turned round; the other values are in the
// machine's own order.
DiagnosedSocket fromMessage(const inet_diag_msg& message)
{
    DiagnosedSocket socket;
    socket.localPort = ntohs(message.id.idiag_sport);
    socket.remotePort = ntohs(message.id.idiag_dport);
    socket.state = message.idiag_state;
    socket.uid = message.idiag_uid;
    socket.inode = message.idiag_inode;
    return socket;
}

} // namespace

// A failed socket() leaves fd_ at -1, which find() and answers() check before each use.
SocketDiagnostics::SocketDiagnostics()
    : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
{
    if (fd_ == -1)
        return;
    // The kernel answers while the request is sent; the limit only guards against a lost answer.
    const timeval patience{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}

SocketDiagnostics::~SocketDiagnostics()
{
    if (fd_ != -1)
        ::close(fd_);
}

// True means that the kernel's reply came to its end, even if it was a refusal, so callers must
// look at *error too. It is written only for an error message and must be 0 beforehand.
bool SocketDiagnostics::exchange(const void* request, std::size_t size, std::optional<DiagnosedSocket>* found,
                                 int* error)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    while ((sent = ::sendto(fd_, request, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)) ==
               -1 &&
           errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(size))
        return false;

    // A late answer to an earlier request that timed out carries another number and is passed
    // over.
    const std::uint32_t sequence = static_cast<const nlmsghdr*>(request)->nlmsg_seq;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t got =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (got == -1 && errno == EINTR)
            continue;
        // A receive that runs into the one-second limit ends here as well, with -1.
        if (got <= 0)
            return false;
        if (sender.nl_pid != 0)
            continue; // only the kernel answers
        // Signed, because NLMSG_NEXT subtracts lengths rounded up to 4: a last message of 18 bytes
        // takes 20 off and leaves -2, which ends the loop.
        int remaining = static_cast<int>(got);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_seq != sequence)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return true;
            if (message->nlmsg_type == NLMSG_ERROR) {
                // The length is checked before the payload is read. The kernel sends the error
                // negated, so -2 becomes 2 (ENOENT).
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return false;
                *error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                return true;
            }
            if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                found->emplace(fromMessage(*static_cast<const inet_diag_msg*>(NLMSG_DATA(message))));
                // a lookup has one answer and no end mark; a listing ends with NLMSG_DONE
                if ((static_cast<const nlmsghdr*>(request)->nlmsg_flags & NLM_F_DUMP) == 0)
                    return true;
            }
        }
    }
}

std::optional<DiagnosedSocket> SocketDiagnostics::find(std::uint32_t localIp, std::uint16_t localPort,
                                                       std::uint32_t remoteIp, std::uint16_t remotePort)
{
    return find(SocketAddress{false, {localIp, 0, 0, 0}}, localPort,
                SocketAddress{false, {remoteIp, 0, 0, 0}}, remotePort);
}

std::optional<DiagnosedSocket> SocketDiagnostics::find(const SocketAddress& local, std::uint16_t localPort,
                                                       const SocketAddress& remote, std::uint16_t remotePort)
{
    if (fd_ == -1)
        return std::nullopt;
    DiagRequest request = makeRequest(++sequence_, 0);
    request.body.sdiag_family = local.ipv6 ? AF_INET6 : AF_INET;
    // Accepts a socket in any state, so the caller has to check whether it got a listener or an
    // established connection.
    request.body.idiag_states = ~0U;
    // The address words are copied unchanged, already in network byte order, while the ports are
    // converted. An IPv4 address uses the first word only.
    std::copy(local.words.begin(), local.words.end(), request.body.id.idiag_src);
    request.body.id.idiag_sport = htons(localPort);
    std::copy(remote.words.begin(), remote.words.end(), request.body.id.idiag_dst);
    request.body.id.idiag_dport = htons(remotePort);
    std::optional<DiagnosedSocket> found;
    int error = 0;
    // "No such socket" comes as an error message and ends here like a real failure; answers()
    // tells the two apart.
    if (!exchange(&request, sizeof request, &found, &error) || error != 0)
        return std::nullopt;
    return found;
}

bool SocketDiagnostics::answers()
{
    if (fd_ == -1)
        return false;
    // A listing for no state at all: the kernel ends it at once, or refuses it when TCP sockets
    // cannot be diagnosed.
    DiagRequest request = makeRequest(++sequence_, NLM_F_DUMP);
    // No socket matches an empty mask, so a willing kernel sends just the end mark: found stays
    // empty and error stays 0.
    request.body.idiag_states = 0;
    std::optional<DiagnosedSocket> found;
    int error = 0;
    return exchange(&request, sizeof request, &found, &error) && error == 0;
}

} // namespace detector
