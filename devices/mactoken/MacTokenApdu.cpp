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

ByteVector tlvPair(std::uint8_t firstTag, const ByteVector& first, std::uint8_t secondTag, const ByteVector& second)
{
    WipedBytes head(apdu::Tlv(firstTag, first).data());
    WipedBytes tail(apdu::Tlv(secondTag, second).data());
    ByteVector out;
    out.reserve(head.bytes.size() + tail.bytes.size());
    out.insert(out.end(), head.bytes.begin(), head.bytes.end());
    out.insert(out.end(), tail.bytes.begin(), tail.bytes.end());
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
