// The foreign ISO card: T=1 framing, its fixture, and state that survives a reset.
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/cardsim/hex.h"
#include "testing/cardsim/iso_card.h"

namespace {

using cardsim::Bytes;
using cardsim::from_hex;

struct Iso : ::testing::Test {
  std::unique_ptr<cardsim::IsoCard> card = cardsim::IsoCard::standard();
  Bytes send(const std::string& apdu) { return card->transmit(from_hex(apdu)); }
};

TEST_F(Iso, AtrOffersT1Only)
{
  Bytes atr = card->atr();
  ASSERT_EQ(atr.size(), 7u);
  EXPECT_EQ(atr[2] & 0x0F, 1) << "TD1 names T=1";
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i)
    tck ^= atr[i];
  EXPECT_EQ(tck, 0) << "the check byte closes the ATR";
}

TEST_F(Iso, T1AnswersDataAtOnceCutToLe)
{
  EXPECT_EQ(send("00 A4 04 0C 07 A0 00 00 00 01 50 00"), from_hex("90 00"));
  EXPECT_EQ(send("00 A4 00 0C 02 50 01"), from_hex("90 00"));
  EXPECT_EQ(send("00 B0 00 00 00"), from_hex("48 65 6C 6C 6F 90 00"));
  EXPECT_EQ(send("00 B0 00 01 02"), from_hex("65 6C 90 00"));
  EXPECT_EQ(send("00 B0 00 05 01"), from_hex("6B 00"));
  Bytes fcp = send("00 A4 00 04 02 50 01 00");
  ASSERT_GT(fcp.size(), 2u);
  EXPECT_EQ(fcp[0], 0x62);
  EXPECT_EQ(send("00 A4 00 04 02 50 01"), from_hex("90 00")) << "no Le, no data";
  EXPECT_EQ(send("00 A4 00 0C 02 50"), from_hex("67 00"));
}

TEST_F(Iso, WalkAndPaths)
{
  EXPECT_EQ(send("00 A4 00 0C"), from_hex("90 00"));  // first file of the MF: DF 5000, now the current DF
  EXPECT_EQ(send("00 A4 00 0C"), from_hex("90 00"));  // first file of DF 5000: EF 5001
  EXPECT_EQ(send("00 B0 00 00 01"), from_hex("48 90 00"));
  EXPECT_EQ(send("00 A4 00 0E"), from_hex("6A 82"));  // nothing after it
  EXPECT_EQ(send("00 A4 08 0C 04 50 00 50 01"), from_hex("90 00"));
  EXPECT_EQ(send("00 B0 00 00 05"), from_hex("48 65 6C 6C 6F 90 00"));
}

TEST_F(Iso, PinTriesAndWrites)
{
  send("00 A4 08 0C 04 50 00 50 01");
  EXPECT_EQ(send("00 D6 00 00 01 4A"), from_hex("69 82"));
  EXPECT_EQ(send("00 20 00 01"), from_hex("63 C3"));
  EXPECT_EQ(send("00 20 00 01 04 30 30 30 30"), from_hex("63 C2"));
  EXPECT_EQ(send("00 20 00 01 04 31 32 33 34"), from_hex("90 00"));
  EXPECT_EQ(send("00 D6 00 00 01 4A"), from_hex("90 00"));
  card->reset();
  EXPECT_EQ(send("00 20 00 01"), from_hex("63 C3")) << "a reset forgets the PIN";
  send("00 A4 08 0C 04 50 00 50 01");
  EXPECT_EQ(send("00 B0 00 00 01"), from_hex("4A 90 00")) << "files keep what was written";
  for (const char* reply : {"63 C2", "63 C1", "69 83"})
    EXPECT_EQ(send("00 20 00 01 04 30 30 30 30"), from_hex(reply));
  EXPECT_EQ(send("00 20 00 01 04 31 32 33 34"), from_hex("69 83"));
}

TEST_F(Iso, SeededChallengeRepeats)
{
  Bytes first = send("00 84 00 00 08");
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(cardsim::IsoCard::standard()->transmit(from_hex("00 84 00 00 08")), first);
  EXPECT_NE(send("00 84 00 00 08"), first);
}

TEST_F(Iso, UnknownCommandsAndClasses)
{
  EXPECT_EQ(send("00 2A 9E 9A 02 01 02"), from_hex("6D 00"));
  EXPECT_EQ(send("80 A4 00 0C 02 3F 00"), from_hex("6E 00"));
  EXPECT_EQ(send("00 A4"), from_hex("67 00"));
}

TEST(IsoFixture, RefusesWhatItCannotRead)
{
  for (const char* text : {"atr 3B\nef 3F00/5000/5001 00\n", "df 5000\n", "atr 3B 00\npin 01 31 tries 0\n",
                           "atr 3B 00\nfile 3F00/0001\n", "atr 3B 00\ndf 3F00/5000 label 41\n", "df 3F00/1000\n"})
    EXPECT_THROW(cardsim::IsoCard::load(text), std::invalid_argument) << text;
}

}  // namespace
