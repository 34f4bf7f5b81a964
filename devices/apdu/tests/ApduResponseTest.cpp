/*
 * Checks how a response is divided into data and status word, and when a failing word throws. The
 * failure comes from the constructor, or from a later check() if the response was built unchecked,
 * while the two-byte minimum applies either way.
 */
#include "devices/apdu/ApduResponse.h"

#include "devices/apdu/ApduErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using Bytes = std::vector<std::uint8_t>;

TEST(ApduResponse, DataAndStatusWord)
{
    const apdu::Response ok(Bytes{0x90, 0x00}, false);
    EXPECT_TRUE(ok.getData().empty());
    EXPECT_EQ(ok.getSw(), 0x9000);
    // 61 10 is an accepted word, so construction with checking on succeeds and the three bytes
    // before it are the data.
    const apdu::Response data(Bytes{0x01, 0x02, 0x03, 0x61, 0x10}, false);
    EXPECT_EQ(data.getData(), (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(data.getSw1(), 0x61);
    EXPECT_EQ(data.getSw2(), 0x10);
    EXPECT_EQ(apdu::Response().getSw(), 0x0000);
}

TEST(ApduResponse, AcceptanceTest)
{
    for (const Bytes& accepted : {Bytes{0x90, 0x00}, Bytes{0x62, 0x00}, Bytes{0x00, 0x00}, Bytes{0x61, 0x00},
                                  Bytes{0x61, 0xFF}, Bytes{0x6C, 0x08}, Bytes{0x3C, 0x01}})
        EXPECT_NO_THROW(apdu::Response(accepted, false)) << int(accepted[0]) << " " << int(accepted[1]);
    // 9001, 6281 and 0001 differ from accepted words only in the second byte, which shows that
    // 9000, 6200 and 0000 are matched whole and not as families.
    for (const Bytes& refused : {Bytes{0x90, 0x01}, Bytes{0x62, 0x81}, Bytes{0x00, 0x01}, Bytes{0x6A, 0x82}})
        EXPECT_THROW(apdu::Response(refused, false), DeviceError) << int(refused[0]) << " " << int(refused[1]);
}

TEST(ApduResponse, CheckedAndUncheckedFailure)
{
    EXPECT_THROW(apdu::Response(Bytes{0x6A, 0x82}, false), apdu::FileNotFound);
    const apdu::Response unchecked(Bytes{0x6A, 0x82}, true);
    EXPECT_EQ(unchecked.getSw(), 0x6A82);
    EXPECT_THROW(unchecked.check(), apdu::FileNotFound);
}

TEST(ApduResponse, ShorterThanTwoBytesIsRefusedEvenUnchecked)
{
    for (bool noCheck : {false, true}) {
        EXPECT_THROW(apdu::Response(Bytes{}, noCheck), std::invalid_argument);
        EXPECT_THROW(apdu::Response(Bytes{0x90}, noCheck), std::invalid_argument);
    }
}

} // namespace
