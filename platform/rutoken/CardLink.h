#pragma once

// The stand-in's way to a Rutoken card: one PC/SC connection per operation, no transaction kept
// between calls, so that a driver speaking APDUs to the same card sees the same PIN state and objects.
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
    // A command APDU (short or extended as its length needs) and its answer; sw 0 when transport failed.
    Answer send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {},
                bool expectData = false);

  private:
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
};

} // namespace rtstandin
