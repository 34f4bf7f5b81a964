/*
 * Fixes how a command is turned into bytes and how hex text is read into a command. Whole requests
 * are compared as hex, so the header, the lengths and the data are checked together. Parsed
 * commands are encoded again and compared the same way, and malformed texts must be refused by the
 * constructor.
 */
#include "devices/apdu/ApduCommand.h"

#include "base/text/Hex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{

std::string hex(const apdu::Bytes& bytes)
{
    return conv::bytes_to_hex(bytes);
}

TEST(ApduCommand, RequestEncodingShortAndExtended)
{
    const apdu::Bytes mf{0x3F, 0x00};
    const apdu::Bytes big(300, 0xAB);
    const std::string bigHex = hex(big);
    struct Case {
        apdu::Command command;
        std::string request;
    };
    // An Le of 256 is written as 00 in the one-byte form. Up to 255 data bytes take a one-byte Lc,
    // FF at the limit. From 256 on it becomes 00 and two bytes, so 300 gives 00012C, and Le then
    // takes two bytes as well.
    const Case cases[] = {
        {apdu::Command(0x00, 0xA4, 0x02, 0x0C), "00A4020C"},
        {apdu::Command(0x00, 0xA4, 0x02, 0x0C, mf), "00A4020C023F00"},
        {apdu::Command(0x00, 0xA4, 0x02, 0x0C, mf, 0), "00A4020C023F0000"},
        {apdu::Command(0x00, 0xB0, 0x00, 0x00, std::int16_t{0x10}), "00B0000010"},
        {apdu::Command(0x00, 0xB0, 0x00, 0x00, std::int16_t{256}), "00B0000000"},
        {apdu::Command(0x80, 0x2A, 0x9E, 0x9A, big), "802A9E9A00012C" + bigHex},
        {apdu::Command(0x80, 0x2A, 0x9E, 0x9A, big, 0), "802A9E9A00012C" + bigHex + "0000"},
        {apdu::Command(0x80, 0x2A, 0x9E, 0x9A, apdu::Bytes(255, 0xAB)), "802A9E9AFF" + hex(apdu::Bytes(255, 0xAB))},
        {apdu::Command(0x80, 0x2A, 0x9E, 0x9A, apdu::Bytes(256, 0xAB), 0x40),
         "802A9E9A000100" + hex(apdu::Bytes(256, 0xAB)) + "0040"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(c.command.getRequest()), c.request);
}

TEST(ApduCommand, ParsesHexText)
{
    struct Case {
        const char* text;
        std::string request;
        std::int16_t le;
    };
    // A fifth byte of 00 with nothing after it vanishes on re-encoding and leaves Le at -1,
    // meaning none. One byte left after the data is taken as Le.
    const Case cases[] = {
        {"00a4040000", "00A40400", -1},
        {"00A4040000", "00A40400", -1},
        {"00A40400", "00A40400", -1},
        {"00a4020c023f00", "00A4020C023F00", -1},
        {"00A4020C023F0010", "00A4020C023F0010", 0x10},
        {"00A4020C023F00FF", "00A4020C023F00FF", 0xFF},
    };
    for (const Case& c : cases) {
        const apdu::Command command(c.text);
        EXPECT_EQ(hex(command.getRequest()), c.request) << c.text;
        EXPECT_EQ(command.getLe(), c.le) << c.text;
    }
    const apdu::Command parsed("80CA01D1020A0B07");
    EXPECT_EQ(parsed.getCla(), 0x80);
    EXPECT_EQ(parsed.getIns(), 0xCA);
    EXPECT_EQ(parsed.getP1(), 0x01);
    EXPECT_EQ(parsed.getP2(), 0xD1);
    EXPECT_EQ(parsed.getData(), (apdu::Bytes{0x0A, 0x0B}));
}

TEST(ApduCommand, RefusesMalformedText)
{
    // In order: a three-byte header, a length of two with no data and with one byte, a byte left
    // over after Le, an odd digit count, a character that is not hex, and an empty text.
    for (const char* text : {"00A404", "00A4040002", "00A4020C023F", "00A4020C023F000102", "00A4040", "00A4040G", ""})
        EXPECT_THROW(apdu::Command{text}, std::invalid_argument) << text;
}

} // namespace
