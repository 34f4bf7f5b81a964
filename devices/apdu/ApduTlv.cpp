/*
 * Writes the length field in the card's form: 255 gives FF, 256 gives 00 01 00.
 */
#include "devices/apdu/ApduTlv.h"

namespace apdu
{

ByteVector Tlv::dataLength() const
{
    const std::size_t length = valueRef().size();
    if (length < 256)
        return {static_cast<std::uint8_t>(length)};
    return {0x00, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

} // namespace apdu
