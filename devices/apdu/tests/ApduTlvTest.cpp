/*
 * Encodes items on both sides of the one-byte limit, compares tag and length with the expected
 * header and checks that the value follows unchanged.
 */
#include "devices/apdu/ApduTlv.h"

#include "base/text/Hex.h"

#include <gtest/gtest.h>

namespace
{

TEST(ApduTlv, LengthInTheCardForm)
{
    struct Case {
        std::size_t size;
        std::string header;
    };
    // 127 and 128 lie around the point where BER changes its length form, which must make no
    // difference here. 255 and 256 lie around the card form's own change, and 65535 is the largest
    // length two bytes hold.
    const Case cases[] = {{0, "8200"}, {127, "827F"}, {128, "8280"}, {255, "82FF"}, {256, "82000100"},
                          {300, "8200012C"}, {65535, "8200FFFF"}};
    for (const Case& c : cases) {
        const ByteVector value(c.size, 0x5A);
        const apdu::Tlv item(0x82, value);
        const ByteVector encoded = item.data();
        const std::size_t headerSize = c.header.size() / 2;
        // Must hold before the lines below cut the encoding at headerSize.
        ASSERT_EQ(encoded.size(), headerSize + c.size) << c.size;
        EXPECT_EQ(conv::bytes_to_hex({encoded.data(), headerSize}), c.header) << c.size;
        EXPECT_EQ(ByteVector(encoded.begin() + static_cast<std::ptrdiff_t>(headerSize), encoded.end()), value);
    }
}

TEST(ApduTlv, BaseItemKeepsTheBerLength)
{
    // The card form must not leak into the ASN.1 layer's own items.
    EXPECT_EQ(conv::bytes_to_hex(::Tlv(0x82, ByteVector(300, 0)).dataLength()), "82012C");
}

} // namespace
