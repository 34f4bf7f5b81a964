// The MAC token personality: states in the ATR, sessions, activation from the next power-up.
#include <gtest/gtest.h>

#include "testing/cardsim/hex.h"
#include "testing/cardsim/mac_token_card.h"

namespace {

using cardsim::Bytes;
using cardsim::from_hex;
using cardsim::MacTokenCard;

Bytes tail_sw(const Bytes& answer)
{
  return Bytes(answer.end() - 2, answer.end());
}

TEST(MacTokenCard, AtrCarriesStateAndCheckByte)
{
  MacTokenCard card(MacTokenCard::Fresh);
  const Bytes atr = card.atr();
  ASSERT_EQ(atr.size(), 16u);
  EXPECT_EQ(atr[14], 6);
  uint8_t x = 0;
  for (size_t i = 1; i < atr.size(); ++i)
    x ^= atr[i];
  EXPECT_EQ(x, 0);
}

TEST(MacTokenCard, ActivationCountsFromTheNextPowerUp)
{
  MacTokenCard card(MacTokenCard::Fresh);
  Bytes apdu = from_hex("00 F0 01 00 00 01 9E 01 08 35 39 30 33 38 34 31 36 02 00 01 90");
  apdu.resize(apdu.size() + 400, 0xAB);
  EXPECT_EQ(tail_sw(card.transmit(apdu)), from_hex("90 00"));
  EXPECT_EQ(card.atr()[14], 6);
  EXPECT_EQ(tail_sw(card.transmit(apdu)), from_hex("69 85"));
  card.reset();
  EXPECT_EQ(card.atr()[14], 5);
  EXPECT_EQ(card.activation_random, Bytes(400, 0xAB));
}

TEST(MacTokenCard, WrongPinsCountDownAndBlockFromTheNextPowerUp)
{
  MacTokenCard card;
  for (int left = MacTokenCard::MAX_TRIES - 1; left > 0; --left)
    EXPECT_EQ(tail_sw(card.transmit(from_hex("00 20 01 01 02 30 30 04"))), (Bytes{0x63, uint8_t(0xC0 + left)}));
  EXPECT_EQ(tail_sw(card.transmit(from_hex("00 20 01 01 02 30 30 04"))), from_hex("69 83"));
  EXPECT_EQ(tail_sw(card.transmit(from_hex("00 20 01 01 06 33 34 35 36 37 38 04"))), from_hex("69 83"));
  card.reset();
  EXPECT_EQ(card.atr()[14], 4);
}

TEST(MacTokenCard, CloseMustNameTheOpenSession)
{
  MacTokenCard card;
  const Bytes open = card.transmit(from_hex("00 20 01 01 06 33 34 35 36 37 38 04"));
  ASSERT_EQ(open.size(), 6u);
  EXPECT_EQ(tail_sw(card.transmit(from_hex("00 20 02 01 04 00 00 00 00"))), from_hex("6A 80"));
  Bytes close = from_hex("00 20 02 01 04");
  close.insert(close.end(), open.begin(), open.begin() + 4);
  EXPECT_EQ(tail_sw(card.transmit(close)), from_hex("90 00"));
  EXPECT_FALSE(card.session_open());
}

}  // namespace
