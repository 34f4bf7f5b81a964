/*
 * Sends the activation PIN and fresh random bytes to the token in one command, over a plain
 * connection without a PIN session.
 */
#include "devices/mactoken/MacTokenActivation.h"

#include "base/system/Random.h"
#include "base/text/SecureZero.h"
#include "devices/apdu/ApduTlv.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/mactoken/MacTokenApdu.h"
#include "devices/pcsc/SCardProvider.h"

namespace mactoken
{

void activate(const std::string& readerName)
{
    // The unnamed buffers are wiped at the end of this statement, after tlvPair has copied them
    // into data.
    WipedBytes data(tlvPair(0x01, WipedBytes(deviceconstants::macTokenActivationPin()).bytes, 0x02,
                            WipedBytes(qs::getRandomBytes(400)).bytes));
    SCardProvider provider(readerName);
    provider.executeCommand(apdu::Command(0x00, 0xF0, 0x01, 0x00, data.bytes), false);
}

} // namespace mactoken
