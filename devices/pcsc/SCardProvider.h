#pragma once

#include "devices/apdu/ApduCommand.h"
#include "devices/apdu/ApduResponse.h"

#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

// One connection to one PC/SC reader: the context, the card handle and the protocol information of
// the active protocol. Every PC/SC result passes through checkResult.
class SCardProvider
{
  public:
    // An empty name gives an unconnected provider (for listReaders); any other name connects at once.
    explicit SCardProvider(const std::string& readerName = {});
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

  private:
    // Establishes the context unless one is held already.
    void establishContext();
    // Transmits a request built for this exchange and wipes it afterwards.
    apdu::Response sendWiped(std::vector<std::uint8_t> request, bool noCheck);

    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    const SCARD_IO_REQUEST* sendPci_ = nullptr;
};
