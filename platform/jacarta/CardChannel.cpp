#include "platform/jacarta/CardChannel.h"

#include "devices/pcsc/CardCall.h"
#include "devices/pcsc/SilentReaders.h"
#include "platform/StandInTimeLimit.h"
#include "platform/jacarta/CardError.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace jc
{

namespace
{

CK_RV pcscToRv(LONG result)
{
    switch (result) {
    case SCARD_W_REMOVED_CARD:
    case SCARD_E_NO_SMARTCARD:
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_READER_UNAVAILABLE:
        return CKR_TOKEN_NOT_PRESENT;
    case SCARD_E_NO_MEMORY:
        return CKR_HOST_MEMORY;
    default:
        return CKR_DEVICE_ERROR;
    }
}

void check(LONG result)
{
    if (result != SCARD_S_SUCCESS)
        throw CardError(pcscToRv(result));
}

} // namespace

std::vector<std::string> listReaders()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return {};
    std::vector<std::string> readers;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::string names(length, '\0');
        if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS) {
            names.resize(length);
            for (const char* at = names.c_str(); *at != '\0'; at += std::strlen(at) + 1)
                readers.emplace_back(at);
        }
    }
    SCardReleaseContext(context);
    return readers;
}

CK_RV statusToRv(std::uint16_t status)
{
    switch (status) {
    case 0x00A0: return CKR_PIN_INCORRECT;
    case 0x00A2: return CKR_PIN_LEN_RANGE;
    case 0x00A4: return CKR_PIN_LOCKED;
    case 0x00C0: return CKR_SIGNATURE_INVALID;
    case 0x0013: return CKR_ATTRIBUTE_VALUE_INVALID;
    case 0x0031: return CKR_DEVICE_MEMORY;
    case 0x0060: return CKR_KEY_HANDLE_INVALID;
    case 0x0082: return CKR_OBJECT_HANDLE_INVALID;
    case 0x0101: return CKR_USER_NOT_LOGGED_IN;
    case 0x0102: return CKR_USER_PIN_NOT_INITIALIZED;
    case 0x0104: return CKR_USER_ALREADY_LOGGED_IN;
    case 0x6D00: return CKR_FUNCTION_NOT_SUPPORTED;
    default: return CKR_DEVICE_ERROR;
    }
}

// Bytes a call may still write after it was given up; they may be a PIN.
struct CallBuffer {
    Bytes bytes;
    DWORD length = 0;
    explicit CallBuffer(Bytes from) : bytes(std::move(from)), length(static_cast<DWORD>(bytes.size())) {}
    ~CallBuffer() { std::fill(bytes.begin(), bytes.end(), 0); }
};

LONG CardChannel::reachCard(std::function<LONG(SCARDCONTEXT, SCARDHANDLE&)> call)
{
    const auto done =
        callCard(reader_, context_, card_, standInCardTimeLimit("JACARTA_STANDIN_CARD_TIME_LIMIT_MS"), std::move(call));
    if (!done) {
        context_ = 0;
        card_ = 0;
        throw CardError(CKR_DEVICE_ERROR);
    }
    card_ = done->card;
    return done->result;
}

CardChannel::CardChannel(const std::string& reader) : reader_(reader)
{
    // a reader whose card still holds a call given up holds every new call as well
    if (silent_readers::isSilent(reader))
        throw CardError(CKR_DEVICE_ERROR);
    check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_));
    auto protocol = std::make_shared<DWORD>(0);
    auto name = std::make_shared<const std::string>(reader);
    // given up, the context goes with the call
    const LONG result = reachCard([protocol, name](SCARDCONTEXT context, SCARDHANDLE& card) {
        return SCardConnect(context, name->c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_T0,
                            &card, protocol.get());
    });
    protocol_ = *protocol;
    if (result != SCARD_S_SUCCESS) {
        card_ = 0;
        SCardReleaseContext(context_);
        throw CardError(pcscToRv(result) == CKR_DEVICE_ERROR ? CKR_TOKEN_NOT_PRESENT : pcscToRv(result));
    }
}

CardChannel::~CardChannel()
{
    if (card_ != 0) {
        try {
            reachCard([](SCARDCONTEXT, SCARDHANDLE& card) {
                const LONG disconnected = SCardDisconnect(card, SCARD_LEAVE_CARD);
                card = 0;
                return disconnected;
            });
        } catch (const CardError&) {
            // left to the call's thread
        }
    }
    if (context_ != 0)
        SCardReleaseContext(context_);
}

Bytes CardChannel::atr()
{
    auto atr = std::make_shared<CallBuffer>(Bytes(MAX_ATR_SIZE));
    check(reachCard([atr](SCARDCONTEXT, SCARDHANDLE& card) {
        DWORD state = 0;
        DWORD protocol = 0;
        DWORD nameLength = 0;
        return SCardStatus(card, nullptr, &nameLength, &state, &protocol, atr->bytes.data(), &atr->length);
    }));
    return Bytes(atr->bytes.begin(), atr->bytes.begin() + std::min<DWORD>(atr->length, MAX_ATR_SIZE));
}

Bytes CardChannel::exchange(const Bytes& command)
{
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    auto sent = std::make_shared<CallBuffer>(command);
    auto received = std::make_shared<CallBuffer>(Bytes(65536 + 2));
    check(reachCard([sent, received, pci](SCARDCONTEXT, SCARDHANDLE& card) {
        return SCardTransmit(card, pci, sent->bytes.data(), sent->length, nullptr, received->bytes.data(),
                             &received->length);
    }));
    if (received->length < 2 || received->length > received->bytes.size())
        throw CardError(CKR_DEVICE_ERROR);
    return Bytes(received->bytes.begin(), received->bytes.begin() + received->length);
}

Bytes CardChannel::send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data)
{
    if (data.size() > 0xFFFF)
        throw CardError(CKR_DATA_LEN_RANGE);
    Bytes command{cla, ins, p1, p2};
    if (data.size() > 255) {
        // Certificates outgrow a short APDU: extended Lc.
        command.insert(command.end(), {0x00, static_cast<unsigned char>(data.size() >> 8),
                                       static_cast<unsigned char>(data.size())});
    } else if (!data.empty()) {
        command.push_back(static_cast<unsigned char>(data.size()));
    }
    command.insert(command.end(), data.begin(), data.end());
    Bytes answer = exchange(command);
    Bytes result;
    for (;;) {
        const std::uint16_t status = static_cast<std::uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
        result.insert(result.end(), answer.begin(), answer.end() - 2);
        if (status == 0x9000)
            return result;
        if ((status >> 8) != 0x61)
            throw CardError(statusToRv(status));
        answer = exchange({0x00, 0xC0, 0x00, 0x00, static_cast<unsigned char>(status & 0xFF)});
    }
}

} // namespace jc
