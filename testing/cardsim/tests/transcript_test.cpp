// Transcripts: what a recording writes replays strictly, and a replay shows both sides of a miss.
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/cardsim/hex.h"
#include "testing/cardsim/recording_card.h"
#include "testing/cardsim/replay_card.h"
#include "testing/cardsim/vuder_card.h"

namespace {

using cardsim::Bytes;
using cardsim::from_hex;

// A short session with the token: select the key application, read the serial, a wrong PIN.
const char* const SESSION[] = {"00 A4 04 04 07 56 55 44 65 72 44 46", "00 C0 00 00 00", "00 A4 00 0C 02 3F 00",
                               "00 CA 00 D1 10", "00 CA 00 D1 08", "00 A4 08 0C 02 05 1F",
                               "00 20 00 05 08 0000000000000000"};

cardsim::Transcript record_session()
{
  auto token = std::shared_ptr<cardsim::Card>(
      cardsim::VuderCard::personalised(from_hex("0102030405060708"), from_hex("A1A2A3A4A5A6A7A8")));
  cardsim::RecordingCard recording(token);
  for (const char* apdu : SESSION)
    recording.transmit(from_hex(apdu));
  recording.reset();
  recording.transmit(from_hex("00 A4 00 0C 02 3F 00"));
  return recording.transcript();
}

TEST(Transcript, RecordedSessionReplaysStrictly)
{
  const std::string text = record_session().format();
  EXPECT_NE(text.find("# 1: SELECT\n> 00 A4 04 04 07 56 55 44 65 72 44 46\n< 61 "), std::string::npos) << text;
  EXPECT_NE(text.find("< 6C 08\n"), std::string::npos);
  EXPECT_NE(text.find("\nreset\n"), std::string::npos);

  cardsim::ReplayCard replay(cardsim::Transcript::parse(text));
  EXPECT_EQ(replay.atr(), from_hex("3B 9E 96 00 80 31 C0 65 4D 53 00 00 00 72 F7 41 81 07"));
  auto live = cardsim::VuderCard::personalised(from_hex("0102030405060708"), from_hex("A1A2A3A4A5A6A7A8"));
  for (const char* apdu : SESSION)
    EXPECT_EQ(replay.transmit(from_hex(apdu)), live->transmit(from_hex(apdu))) << apdu;
  replay.reset();
  EXPECT_EQ(replay.transmit(from_hex("00 A4 00 0C 02 3F 00")), from_hex("90 00"));
  EXPECT_TRUE(replay.complete()) << replay.failure();
}

TEST(Transcript, AChangedByteShowsBothSides)
{
  cardsim::ReplayCard replay(record_session());
  replay.transmit(from_hex(SESSION[0]));
  replay.transmit(from_hex(SESSION[1]));
  EXPECT_EQ(replay.transmit(from_hex("00 A4 00 0C 02 3F 01")), from_hex("6F 00"));
  EXPECT_EQ(replay.failure(), "step 3 (3: SELECT)\n  expected: > 00 A4 00 0C 02 3F 00\n  received: > 00 A4 00 0C 02 3F 01");
  EXPECT_EQ(replay.transmit(from_hex(SESSION[3])), from_hex("6F 00")) << "no wandering on past a miss";
  EXPECT_FALSE(replay.complete());
}

TEST(Transcript, MissesOfOrderAndLength)
{
  const auto transcript = cardsim::Transcript::parse("> 00 84 00 00 08\n< ?? ?? ?? ?? ?? ?? ?? ?? 90 00\nreset\n");
  {
    cardsim::ReplayCard replay(transcript);
    EXPECT_EQ(replay.transmit(from_hex("00 84 00 00 08")), from_hex("00 00 00 00 00 00 00 00 90 00"));
    replay.transmit(from_hex("00 A4 00 0C 02 3F 00"));
    EXPECT_EQ(replay.failure(), "step 2\n  expected: reset\n  received: > 00 A4 00 0C 02 3F 00");
  }
  {
    cardsim::ReplayCard replay(transcript);
    replay.transmit(from_hex("00 84 00 00 08 00"));
    EXPECT_NE(replay.failure().find("expected: > 00 84 00 00 08\n"), std::string::npos) << replay.failure();
  }
  {
    cardsim::ReplayCard replay(transcript);
    replay.reset();
    EXPECT_EQ(replay.failure(), "step 1\n  expected: > 00 84 00 00 08\n  received: reset");
  }
}

TEST(Transcript, VaryingBytesMatchAnything)
{
  cardsim::ReplayCard replay(cardsim::Transcript::parse("# sign\n> 80 2A 9E 9A 02 ?? ??\n< 90 00\n"));
  EXPECT_EQ(replay.transmit(from_hex("80 2A 9E 9A 02 12 34")), from_hex("90 00"));
  EXPECT_TRUE(replay.complete());
}

TEST(Transcript, RefusesTextOutsideTheFormat)
{
  for (const char* text : {"> 00 A4\n", "< 90 00\n", "> 00 A4 00 00\n< 9\n", "> 0G\n< 90 00\n", "hello\n",
                           "atr 3B ??\n", "> 00 A4 00 00\n< 90 00\n< 90 00\n"})
    EXPECT_THROW(cardsim::Transcript::parse(text), std::invalid_argument) << text;
}

TEST(VuderDeviceInfo, BothFormsOfTheQueryCarryTag83)
{
  auto card = cardsim::VuderCard::personalised(from_hex("0102030405060708"), from_hex("A1A2A3A4A5A6A7A8"));
  const Bytes expected = cardsim::encode_tlvs(card->device_info);
  ASSERT_NE(cardsim::hex_line(expected).find("83 02 02 00"), std::string::npos);
  // The core library's form: no data, no Le; the data comes through GET RESPONSE under T=0.
  Bytes first = card->transmit(from_hex("80 FE 00 00"));
  ASSERT_EQ(first, (Bytes{0x61, static_cast<uint8_t>(expected.size())}));
  Bytes data = card->transmit(Bytes{0x00, 0xC0, 0x00, 0x00, first[1]});
  EXPECT_EQ(data, cardsim::with_sw(expected, 0x9000));
  // The module's form 80 FE 00 00 00 01 reaches a T=0 card as case 3 with an empty data field.
  Bytes module_first = card->transmit(from_hex("80 FE 00 00 00"));
  ASSERT_EQ(module_first, first);
  EXPECT_EQ(card->transmit(Bytes{0x00, 0xC0, 0x00, 0x00, first[1]}), data);
}

}  // namespace
