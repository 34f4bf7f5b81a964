// The simulator's own rules, and its GOST arithmetic checked with the openssl command line tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "testing/cardsim/hex.h"
#include "testing/cardsim/vuder_card.h"

namespace {

using cardsim::Bytes;

Bytes hex(const std::string& text)
{
  return cardsim::from_hex(text);
}

struct Sim : ::testing::Test {
  std::unique_ptr<cardsim::VuderCard> card =
      cardsim::VuderCard::personalised(hex("0102030405060708"), hex("A1A2A3A4A5A6A7A8"));
  Bytes send(const std::string& apdu) { return card->transmit(hex(apdu)); }
};

TEST_F(Sim, DataOfACommandWithDataComesThroughGetResponse)
{
  Bytes first = send("00 A4 04 04 07 56 55 44 65 72 44 46");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], 0x61);
  size_t total = first[1];
  Bytes part = send("00 C0 00 00 10");
  EXPECT_EQ(part.size(), 16u + 2u);
  EXPECT_EQ(part[16], 0x61);
  EXPECT_EQ(part[17], total - 16);
  Bytes rest = send("00 C0 00 00 00");
  EXPECT_EQ(rest.size(), total - 16 + 2);
  EXPECT_EQ(rest[rest.size() - 2], 0x90);
}

TEST_F(Sim, CaseTwoWithTheWrongLengthGets6C)
{
  send("00 A4 00 0C 02 3F 00");
  EXPECT_EQ(send("00 CA 00 D1 10"), hex("6C 08"));
  Bytes serial = send("00 CA 00 D1 08");
  EXPECT_EQ(serial.size(), 10u);
  EXPECT_EQ(serial[8], 0x90);
}

TEST_F(Sim, RetryCountingAndBlocking)
{
  send("00 A4 08 0C 02 05 1F");
  EXPECT_EQ(send("00 20 00 05"), hex("63 CA"));
  for (int left = 9; left > 0; --left)
    EXPECT_EQ(send("00 20 00 05 08 0000000000000000"), (Bytes{0x63, static_cast<uint8_t>(0xC0 | left)}));
  EXPECT_EQ(send("00 20 00 05 08 0000000000000000"), hex("69 83"));
  EXPECT_EQ(send("00 20 00 05 08 0102030405060708"), hex("69 83")) << "blocked: even the right PIN";
  EXPECT_EQ(send("00 20 00 07"), hex("63 CA")) << "the PUK keeps its own counter";
}

TEST_F(Sim, ResetForgetsVerification)
{
  send("00 A4 08 0C 02 05 1F");
  EXPECT_EQ(send("00 20 00 05 08 0102030405060708"), hex("90 00"));
  card->reset();
  send("00 A4 08 0C 02 05 1F");
  EXPECT_EQ(send("00 20 00 05"), hex("63 CA"));
}

std::string run(const std::string& command)
{
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr)
    out += buffer;
  if (pipe != nullptr)
    pclose(pipe);
  return out;
}

void write_file(const std::string& path, const Bytes& bytes)
{
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// The token's signature (r then s over a big-endian hash) verifies with openssl pkeyutl, which takes
// the hash as the digest bytes (little-endian number) and the signature as s then r.
TEST(GostKey, SignatureVerifiesWithOpenssl)
{
  for (bool gost2012 : {true, false}) {
    auto key = cardsim::GostKey::generate(gost2012, 1);
    ASSERT_NE(key, nullptr) << "OpenSSL's GOST engine did not load";
    Bytes hash(32);
    for (size_t i = 0; i < hash.size(); ++i)
      hash[i] = static_cast<uint8_t>(0x20 + i * 3);
    auto sig = key->sign(hash);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->size(), 64u);
    std::string dir = testing::TempDir();
    write_file(dir + "pub.der", key->public_key_der());
    write_file(dir + "digest.bin", Bytes(hash.rbegin(), hash.rend()));
    Bytes s_r(sig->begin() + 32, sig->end());
    s_r.insert(s_r.end(), sig->begin(), sig->begin() + 32);
    write_file(dir + "sig.bin", s_r);
    std::string verify = "openssl pkeyutl -engine gost -verify -pubin -keyform DER -inkey " + dir + "pub.der -in " +
                         dir + "digest.bin -sigfile " + dir + "sig.bin";
    EXPECT_NE(run(verify).find("Signature Verified Successfully"), std::string::npos) << gost2012;
    s_r[5] ^= 1;
    write_file(dir + "sig.bin", s_r);
    EXPECT_EQ(run(verify).find("Signature Verified Successfully"), std::string::npos) << gost2012;
  }
}

TEST(GostKey, KeyAgreementIsSymmetric)
{
  auto a = cardsim::GostKey::generate(true, 1), b = cardsim::GostKey::generate(true, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Bytes ukm = hex("0102030405060708");
  auto ab = a->derive(b->public_key(), ukm), ba = b->derive(a->public_key(), ukm);
  ASSERT_TRUE(ab);
  ASSERT_TRUE(ba);
  EXPECT_EQ(*ab, *ba);
  EXPECT_EQ(ab->size(), 32u);
  auto other = a->derive(b->public_key(), hex("0102030405060709"));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *ab);
}

}  // namespace
