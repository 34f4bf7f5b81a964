#include "devices/pcsc/SCardProvider.h"

#include "base/text/SecureZero.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <cstdlib>

namespace
{

constexpr DWORD receiveBufferSize = 255; // at most 253 data bytes and the status word
constexpr DWORD maxAtrSize = 33;

std::uint32_t low32(LONG result)
{
    return static_cast<std::uint32_t>(result);
}

} // namespace

SCardProvider::SCardProvider(const std::string& readerName)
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
    if (card_ != 0)
        disconnect(); // connecting anew replaces the old connection instead of leaking its handles
    establishContext();
    DWORD protocol = 0;
    checkResult(low32(SCardConnect(context_, readerName.c_str(), SCARD_SHARE_SHARED,
                                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol)));
    if (protocol == SCARD_PROTOCOL_T0)
        sendPci_ = SCARD_PCI_T0;
    else if (protocol == SCARD_PROTOCOL_T1)
        sendPci_ = SCARD_PCI_T1;
    else
        throw ScardException(0, cp::localization().message("CP-020001"));
}

void SCardProvider::disconnect() noexcept
{
    if (card_ != 0) {
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        card_ = 0;
        sendPci_ = nullptr;
    }
    if (context_ != 0) {
        SCardReleaseContext(context_);
        context_ = 0;
    }
}

void SCardProvider::beginTransaction()
{
    checkResult(low32(SCardBeginTransaction(card_)));
}

void SCardProvider::endTransaction() noexcept
{
    SCardEndTransaction(card_, SCARD_LEAVE_CARD);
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
    std::vector<std::uint8_t> atr(maxAtrSize, 0);
    DWORD length = maxAtrSize;
    const LONG result = SCardStatus(card_, nullptr, nullptr, nullptr, nullptr, atr.data(), &length);
    atr.resize(length);
    checkResult(low32(result));
    return atr;
}

apdu::Response SCardProvider::transmit(const std::vector<std::uint8_t>& request, bool noCheck)
{
    std::vector<std::uint8_t> buffer(receiveBufferSize, 0);
    DWORD length = receiveBufferSize;
    // A failed exchange has no answer to read: whatever the framework left in the buffer (zeros when
    // the service stopped) would pass for a status word, so the failure is raised even with noCheck.
    checkResult(low32(SCardTransmit(card_, sendPci_, request.data(), static_cast<DWORD>(request.size()), nullptr,
                                    buffer.data(), &length)));
    buffer.resize(length);
    return apdu::Response(std::move(buffer), noCheck);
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
