#pragma once

// One PC/SC connection to the card in a reader, for the length of one module call: the module holds
// no connection and no transaction between calls, so the APDU drivers of the same process see the
// card as it is. Like a vendor library, it waits for the card at most a time limit per call (60 s, or
// the milliseconds in JACARTA_STANDIN_CARD_TIME_LIMIT_MS for tests): past it the call is left to finish
// on a thread of its own, which releases the connection then, the module call answers CKR_DEVICE_ERROR,
// and until the card answers again every new connection to its reader is refused the same way.
#include <p11-kit/pkcs11.h>
#include <winscard.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jc
{

using Bytes = std::vector<unsigned char>;

// The readers PC/SC knows now; none when the service is down.
std::vector<std::string> listReaders();

class CardChannel
{
  public:
    // CardError(CKR_TOKEN_NOT_PRESENT) when there is no card in the reader, CKR_DEVICE_ERROR when it
    // does not answer in time.
    explicit CardChannel(const std::string& reader);
    ~CardChannel();
    CardChannel(const CardChannel&) = delete;
    CardChannel& operator=(const CardChannel&) = delete;

    Bytes atr();
    // The response data of a command without Le; 61xx is followed by GET RESPONSE. Any status but
    // 9000 throws CardError with the status's PKCS#11 meaning.
    Bytes send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data);

  private:
    Bytes exchange(const Bytes& command);
    // The result of a call on the connection that reached the card within the time limit;
    // CardError(CKR_DEVICE_ERROR) when it was given up (the connection is the call's from then on).
    LONG reachCard(std::function<LONG(SCARDCONTEXT, SCARDHANDLE&)> call);

    std::string reader_;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
};

// The applet answers in PKCS#11-style status words; everything else is a device error.
CK_RV statusToRv(std::uint16_t status);

} // namespace jc
