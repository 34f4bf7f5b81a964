#pragma once

// The stand-in's way to a Rutoken card: one PC/SC connection per operation, no transaction kept
// between calls, so that a driver speaking APDUs to the same card sees the same PIN state and objects.
// Like a vendor library, it waits for the card at most a time limit per call (60 s, or the milliseconds
// in RUTOKEN_STANDIN_CARD_TIME_LIMIT_MS for tests); past it the card counts as silent: the call is left
// to finish on a thread of its own, which releases the connection then, and until that every new
// connection to the reader is refused.
#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rtstandin
{

using Bytes = std::vector<unsigned char>;

struct Answer {
    Bytes data;
    std::uint16_t sw = 0;
    bool ok() const { return sw == 0x9000; }
};

// The readers PC/SC lists now; empty when the service is down.
std::vector<std::string> listReaders();

class CardLink
{
  public:
    // Connects to the card in the reader; connected() tells whether that worked.
    explicit CardLink(const std::string& reader);
    ~CardLink();
    CardLink(const CardLink&) = delete;
    CardLink& operator=(const CardLink&) = delete;

    bool connected() const { return card_ != 0; }
    // The card did not answer within the time limit (or its reader still waits for an earlier call).
    bool silent() const { return silent_; }
    // A command APDU (short or extended as its length needs) and its answer; sw 0 when transport failed.
    Answer send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {},
                bool expectData = false);

  private:
    // Runs a call on the connection within the time limit; false when it was given up.
    template <typename Call> bool reachCard(Call call, long& result);

    std::string reader_;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    bool silent_ = false;
};

} // namespace rtstandin
