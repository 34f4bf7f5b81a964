#include "devices/mactoken/MacTokenApdu.h"

#include "base/text/Encoding.h"
#include "base/text/SecureZero.h"
#include "devices/apdu/ApduTlv.h"
#include "pki/asn1/Tlv.h"

namespace mactoken
{

WipedBytes::~WipedBytes()
{
    qs::secureZero(&bytes);
}

namespace
{

// Tag and APDU-form length of an item; the length is taken from a blank value of the same size so that
// no unwiped copy of a secret value is made.
void appendItem(ByteVector& out, std::uint8_t tag, const ByteVector& value)
{
    const auto length = apdu::Tlv(tag, ByteVector(value.size())).dataLength();
    out.push_back(tag);
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
}

} // namespace

ByteVector tlvPair(std::uint8_t firstTag, const ByteVector& first, std::uint8_t secondTag, const ByteVector& second)
{
    ByteVector out;
    out.reserve(first.size() + second.size() + 8); // no reallocation leaves a copy of a secret behind
    appendItem(out, firstTag, first);
    appendItem(out, secondTag, second);
    return out;
}

ByteVector getPasswordData(std::wstring_view pin)
{
    std::string utf8 = encoding::utf16_to_utf8(pin);
    ByteVector bytes(utf8.begin(), utf8.end());
    qs::secureZero(utf8.data(), utf8.size());
    return bytes;
}

ByteVector deviceInformation(SCardProvider& provider)
{
    return provider.executeCommand(apdu::Command(0x00, 0xF5, 0x00, 0x00), false).getData();
}

int pinTries(const std::shared_ptr<SCardProvider>& provider)
{
    const auto tries = findTagValue(0x97, deviceInformation(*provider), 0);
    return tries.empty() ? 16 : tries[0];
}

} // namespace mactoken
