#include "devices/pcsc/SCardProvider.h"

#include "base/system/CardActivity.h"
#include "base/text/SecureZero.h"
#include "devices/pcsc/CardCall.h"
#include "devices/pcsc/SilentReaders.h"
#include "provider/errors/CpTexts.h"

#include <cstdlib>
#include <memory>

namespace
{

constexpr DWORD receiveBufferSize = 255; // at most 253 data bytes and the status word
constexpr DWORD maxAtrSize = 33;

std::uint32_t low32(LONG result)
{
    return static_cast<std::uint32_t>(result);
}

// A buffer that a call may still fill after it was given up; its bytes may be a PIN or a signature.
struct CallBuffer {
    std::vector<std::uint8_t> bytes;
    DWORD length = 0;
    explicit CallBuffer(std::vector<std::uint8_t> from)
        : bytes(std::move(from)), length(static_cast<DWORD>(bytes.size()))
    {
    }
    ~CallBuffer() { qs::secureZero(&bytes); }
};

} // namespace

SCardProvider::SCardProvider(const std::string& readerName, std::chrono::milliseconds timeLimit)
    : timeLimit_(timeLimit)
{
    if (readerName.empty())
        return;
    try {
        connect(readerName);
    } catch (...) {
        // No destructor runs for an object whose constructor throws.
        disconnect();
        throw;
    }
}

SCardProvider::~SCardProvider()
{
    disconnect();
}

void SCardProvider::establishContext()
{
    if (context_ == 0)
        checkResult(low32(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_)));
}

void SCardProvider::connect(const std::string& readerName)
{
    if (card_ != 0 || givenUp_)
        disconnect(); // connecting anew replaces the old connection instead of leaking its handles
    givenUp_ = false;
    reader_ = readerName;
    if (silent_readers::isSilent(readerName))
        throw CardNotAnswering();
    establishContext();
    auto protocol = std::make_shared<DWORD>(0);
    auto name = std::make_shared<const std::string>(readerName);
    checkResult(low32(reachCard([protocol, name](SCARDCONTEXT context, SCARDHANDLE& card) {
        return SCardConnect(context, name->c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                            &card, protocol.get());
    })));
    if (*protocol == SCARD_PROTOCOL_T0)
        sendPci_ = SCARD_PCI_T0;
    else if (*protocol == SCARD_PROTOCOL_T1)
        sendPci_ = SCARD_PCI_T1;
    else
        throw ScardException(0, cp::localization().message("CP-020001"));
}

void SCardProvider::disconnect() noexcept
{
    if (card_ != 0) {
        try {
            reachCard([](SCARDCONTEXT, SCARDHANDLE& card) {
                const LONG result = SCardDisconnect(card, SCARD_LEAVE_CARD);
                card = 0;
                return result;
            });
        } catch (...) {
            // Given up: the call's thread releases the handles when it returns.
        }
        card_ = 0;
        sendPci_ = nullptr;
    }
    if (context_ != 0) {
        SCardReleaseContext(context_);
        context_ = 0;
    }
    givenUp_ = false;
}

LONG SCardProvider::reachCard(std::function<LONG(SCARDCONTEXT, SCARDHANDLE&)> call)
{
    if (givenUp_)
        throw CardNotAnswering();
    const CardActivity waitingForTheCard(timeLimit_);
    const std::optional<CardCallResult> done = callCard(reader_, context_, card_, timeLimit_, std::move(call));
    if (done) {
        card_ = done->card;
        return done->result;
    }
    // The handles belong to the call's thread now; this connection is over.
    context_ = 0;
    card_ = 0;
    sendPci_ = nullptr;
    givenUp_ = true;
    throw CardNotAnswering();
}

void SCardProvider::beginTransaction()
{
    checkResult(low32(reachCard([](SCARDCONTEXT, SCARDHANDLE& card) { return SCardBeginTransaction(card); })));
}

void SCardProvider::endTransaction() noexcept
{
    if (card_ == 0)
        return;
    try {
        reachCard([](SCARDCONTEXT, SCARDHANDLE& card) { return SCardEndTransaction(card, SCARD_LEAVE_CARD); });
    } catch (...) {
        // Given up: the transaction ends with the handle, which the call's thread releases.
    }
}

void SCardProvider::freeMemory(void* block) noexcept
{
    std::free(block);
}

std::vector<std::string> SCardProvider::listReaders()
{
    establishContext();
    DWORD length = 0;
    LONG result = SCardListReaders(context_, nullptr, nullptr, &length);
    if (result == SCARD_E_NO_READERS_AVAILABLE)
        return {};
    checkResult(low32(result));
    // One byte more than asked for, so the walk below always meets a NUL even if the framework
    // wrote a multi-string without its final terminator.
    char* buffer = static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
    if (buffer == nullptr)
        throw std::bad_alloc();
    std::vector<std::string> readers;
    try {
        result = SCardListReaders(context_, nullptr, buffer, &length);
        if (result != SCARD_E_NO_READERS_AVAILABLE) {
            checkResult(low32(result));
            for (const char* name = buffer; *name != '\0'; name += readers.back().size() + 1)
                readers.emplace_back(name);
        }
    } catch (...) {
        freeMemory(buffer);
        throw;
    }
    freeMemory(buffer);
    return readers;
}

std::vector<std::uint8_t> SCardProvider::getATR()
{
    auto atr = std::make_shared<CallBuffer>(std::vector<std::uint8_t>(maxAtrSize, 0));
    const LONG result = reachCard([atr](SCARDCONTEXT, SCARDHANDLE& card) {
        return SCardStatus(card, nullptr, nullptr, nullptr, nullptr, atr->bytes.data(), &atr->length);
    });
    std::vector<std::uint8_t> bytes = atr->bytes;
    bytes.resize(atr->length);
    checkResult(low32(result));
    return bytes;
}

apdu::Response SCardProvider::transmit(const std::vector<std::uint8_t>& request, bool noCheck)
{
    auto sent = std::make_shared<CallBuffer>(request);
    auto received = std::make_shared<CallBuffer>(std::vector<std::uint8_t>(receiveBufferSize, 0));
    const SCARD_IO_REQUEST* pci = sendPci_;
    // A failed exchange has no answer to read: whatever the framework left in the buffer (zeros when
    // the service stopped) would pass for a status word, so the failure is raised even with noCheck.
    checkResult(low32(reachCard([sent, received, pci](SCARDCONTEXT, SCARDHANDLE& card) {
        return SCardTransmit(card, pci, sent->bytes.data(), sent->length, nullptr, received->bytes.data(),
                             &received->length);
    })));
    std::vector<std::uint8_t> answer = received->bytes;
    answer.resize(received->length);
    return apdu::Response(std::move(answer), noCheck);
}

apdu::Response SCardProvider::executeCommand(const apdu::Command& command, bool noCheck)
{
    const apdu::Response first = sendWiped(command.getRequest(), noCheck);
    if (first.getSw1() == 0x61)
        return transmit(apdu::Command(0x00, 0xC0, 0x00, 0x00, std::int16_t{first.getSw2()}).getRequest(), noCheck);
    if (first.getSw1() == 0x6C) {
        std::vector<std::uint8_t> data = command.getData();
        const apdu::Command resend(command.getCla(), command.getIns(), command.getP1(), command.getP2(), data,
                                   std::int16_t{first.getSw2()});
        qs::secureZero(&data);
        return sendWiped(resend.getRequest(), noCheck);
    }
    return first;
}

apdu::Response SCardProvider::sendWiped(std::vector<std::uint8_t> request, bool noCheck)
{
    // The request may carry a PIN or a key password: no copy of it outlives the exchange.
    struct Wipe {
        std::vector<std::uint8_t>& bytes;
        ~Wipe() { qs::secureZero(&bytes); }
    } wipe{request};
    return transmit(request, noCheck);
}
