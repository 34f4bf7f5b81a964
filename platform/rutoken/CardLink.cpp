/*
 * Lists PC/SC readers and carries APDUs over one connection to a card, with connecting,
 * transmitting and disconnecting bounded by a time limit. The constructor, send and the destructor
 * hand their PC/SC call to reachCard, which runs it through callCard and takes back the card
 * handle and the result. A call given up may still be running, so its lambda owns its buffers
 * through shared pointers instead of pointing into the caller's stack. After that both handles are
 * zero, so send returns an empty Answer and the destructor has nothing to release.
 */
#include "platform/rutoken/CardLink.h"

#include "devices/pcsc/CardCall.h"
#include "devices/pcsc/SilentReaders.h"
#include "platform/StandInTimeLimit.h"

#include <algorithm>
#include <memory>

namespace rtstandin
{

namespace
{

// Bytes a call may still write after it was given up; they may be a PIN.
struct Buffer {
    Bytes bytes;
    DWORD length = 0;
    // bytes is declared before length, so it is already filled when length reads its size.
    explicit Buffer(Bytes from) : bytes(std::move(from)), length(static_cast<DWORD>(bytes.size())) {}
    ~Buffer() { std::fill(bytes.begin(), bytes.end(), 0); }
};

} // namespace

std::vector<std::string> listReaders()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return {};
    DWORD length = 0;
    std::vector<std::string> readers;
    // The first call only asks for the length, which the second needs for its buffer.
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::string names(length, '\0');
        if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS) {
            // Names end with a NUL and an empty name ends the list: "A\0B\0\0" gives A at 0, B at
            // 2 and stops at 4.
            for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
                const std::size_t end = names.find('\0', at);
                readers.push_back(names.substr(at, end - at));
                at = end + 1;
            }
        }
    }
    SCardReleaseContext(context);
    return readers;
}

template <typename Call> bool CardLink::reachCard(Call call, long& result)
{
    const auto done = callCard(reader_, context_, card_, standInCardTimeLimit("RUTOKEN_STANDIN_CARD_TIME_LIMIT_MS"), call);
    if (done) {
        card_ = done->card;
        result = done->result;
        return true;
    }
    // The abandoned call may still use the connection, so the handles are dropped here without
    // being released.
    context_ = 0;
    card_ = 0;
    silent_ = true;
    return false;
}

CardLink::CardLink(const std::string& reader) : reader_(reader)
{
    // A reader still held by an earlier call is refused before PC/SC is touched.
    if (silent_readers::isSilent(reader)) {
        silent_ = true;
        return;
    }
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) != SCARD_S_SUCCESS) {
        context_ = 0;
        return;
    }
    auto protocol = std::make_shared<DWORD>(0);
    auto name = std::make_shared<const std::string>(reader);
    long result = SCARD_F_UNKNOWN_ERROR;
    const bool inTime = reachCard(
        [protocol, name](SCARDCONTEXT context, SCARDHANDLE& card) {
            return SCardConnect(context, name->c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                &card, protocol.get());
        },
        result);
    if (inTime && result != SCARD_S_SUCCESS)
        card_ = 0;
    protocol_ = *protocol;
}

CardLink::~CardLink()
{
    long result = 0;
    if (card_ != 0) {
        reachCard(
            [](SCARDCONTEXT, SCARDHANDLE& card) {
                const long disconnected = SCardDisconnect(card, SCARD_LEAVE_CARD);
                // reachCard copies this zero back into card_.
                card = 0;
                return disconnected;
            },
            result);
    }
    if (context_ != 0)
        SCardReleaseContext(context_);
}

// Three data bytes with an answer expected give the header, 03, the data and 00; 300 bytes give
// the header, 00 01 2C, the data and 00 00.
Answer CardLink::send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data,
                      bool expectData)
{
    if (card_ == 0)
        return {};
    Bytes command{cla, ins, p1, p2};
    const bool extended = data.size() > 255;
    if (!data.empty()) {
        if (extended) {
            command.push_back(0);
            command.push_back(static_cast<unsigned char>(data.size() >> 8));
        }
        command.push_back(static_cast<unsigned char>(data.size()));
        command.insert(command.end(), data.begin(), data.end());
    }
    if (expectData) {
        if (extended)
            command.insert(command.end(), {0, 0});
        else
            command.push_back(0);
    }
    auto sent = std::make_shared<Buffer>(std::move(command));
    // Room for 65536 data bytes and the two status bytes.
    auto received = std::make_shared<Buffer>(Bytes(65538));
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    long result = SCARD_F_UNKNOWN_ERROR;
    const bool inTime = reachCard(
        [sent, received, pci](SCARDCONTEXT, SCARDHANDLE& card) {
            return SCardTransmit(card, pci, sent->bytes.data(), sent->length, nullptr, received->bytes.data(),
                                 &received->length);
        },
        result);
    // Fewer than two bytes cannot hold a status word; the empty Answer has sw 0, so ok() is false.
    if (!inTime || result != SCARD_S_SUCCESS || received->length < 2)
        return {};
    const DWORD length = received->length;
    Answer answer;
    answer.sw = static_cast<std::uint16_t>((received->bytes[length - 2] << 8) | received->bytes[length - 1]);
    answer.data.assign(received->bytes.begin(), received->bytes.begin() + static_cast<long>(length - 2));
    return answer;
}

} // namespace rtstandin
