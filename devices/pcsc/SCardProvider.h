#pragma once

#include "base/system/CardActivity.h"
#include "devices/apdu/ApduCommand.h"
#include "devices/apdu/ApduResponse.h"
#include "provider/errors/ProviderErrors.h"

#include <winscard.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A card or reader that stopped answering: a PC/SC call on it outlasted the time limit and was given up
// (the device error with the generic hardware-device text).
class CardNotAnswering : public DeviceError
{
  public:
    CardNotAnswering() : DeviceError(0, {}) {}
};

// One connection to one PC/SC reader: the context, the card handle and the protocol information of
// the active protocol. Every PC/SC result passes through checkResult.
//
// Every call that reaches the card (connect, transactions, status, transmit, disconnect) is waited for
// at most a time limit: pcsclite cannot interrupt a call in progress (SCardCancel only ends a
// status-change wait; SCardDisconnect and SCardReleaseContext from another thread wait for the call),
// and a card that never answers holds the call until the card is pulled. Past the limit the call is
// left to finish on a thread of its own, which keeps this connection's handles and releases them then
// (ending the transaction with them); the provider raises CardNotAnswering for it and for every call
// after it, and new connections to the reader are refused with it until the call has returned.
class SCardProvider
{
  public:
    // The longest a genuine card takes for one command, with room: on-card RSA-2048 key generation takes
    // up to about half a minute on slow cards, everything else (GOST keys, signatures, file access)
    // seconds at most.
    static constexpr std::chrono::milliseconds TIME_LIMIT = card_activity::TIME_LIMIT;

    // An empty name gives an unconnected provider (for listReaders); any other name connects at once.
    explicit SCardProvider(const std::string& readerName = {}, std::chrono::milliseconds timeLimit = TIME_LIMIT);
    ~SCardProvider();
    SCardProvider(const SCardProvider&) = delete;
    SCardProvider& operator=(const SCardProvider&) = delete;

    void connect(const std::string& readerName);
    // Releases the card handle and the context; safe to call again.
    void disconnect() noexcept;

    // Throws for every result but SCARD_S_SUCCESS; only the low 32 bits of the result count.
    static void checkResult(std::uint32_t result);

    void beginTransaction();
    void endTransaction() noexcept;

    std::vector<std::string> listReaders();
    static void freeMemory(void* block) noexcept;

    std::vector<std::uint8_t> getATR();

    // A failed transmission always throws; noCheck only skips the status-word check.
    apdu::Response transmit(const std::vector<std::uint8_t>& request, bool noCheck);
    // Transmits the command and follows one 61xx (GET RESPONSE) or 6Cxx (resend with the right Le).
    apdu::Response executeCommand(const apdu::Command& command, bool noCheck);

    std::chrono::milliseconds timeLimit() const { return timeLimit_; }
    // For a command that waits for the user on the device itself.
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

  private:
    // Establishes the context unless one is held already.
    void establishContext();
    // Transmits a request built for this exchange and wipes it afterwards.
    apdu::Response sendWiped(std::vector<std::uint8_t> request, bool noCheck);
    // Runs one call that reaches the card within the time limit and returns its result. The call gets
    // the context and the card handle (which it may set) and must own everything else it touches.
    LONG reachCard(std::function<LONG(SCARDCONTEXT, SCARDHANDLE&)> call);

    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    const SCARD_IO_REQUEST* sendPci_ = nullptr;
    std::string reader_;
    std::chrono::milliseconds timeLimit_;
    bool givenUp_ = false;
};
