// The simulator's own rules, and its GOST arithmetic checked with the openssl command line tool.
#include <gtest/gtest.h>

#include <algorithm>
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

// A 512-bit key made by the token's own command: size field, read-out and signature sizes.
TEST_F(Sim, FiveTwelveBitKeyPair)
{
  send("00 A4 08 0C 02 05 1F");
  ASSERT_EQ(send("00 20 00 05 08 0102030405060708"), hex("90 00"));
  // P1 = 40 | 80 (2012) | 10 (signing) | code 10 (TC26 512-bit B); key reference 0A.
  ASSERT_EQ(send("80 76 DA 0A 04 00 0A 05 00"), hex("90 00"));
  cardsim::File* f = card->find({0x051F, 0x000A});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 0x0200);
  EXPECT_EQ(f->size81, 0x0200);
  const cardsim::GostKey* key = card->key_of(2);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->coordinate_size(), 64u);

  EXPECT_EQ(send("00 46 01 0A 04 A6 02 94 00"), hex("61 80"));
  Bytes point = send("00 C0 00 00 80");
  ASSERT_EQ(point.size(), 130u);
  EXPECT_EQ(Bytes(point.begin(), point.end() - 2), key->public_key());

  ASSERT_EQ(send("00 22 41 B6 03 84 01 0A"), hex("90 00"));
  EXPECT_EQ(send("00 2A 9E 9A 20 " + std::string(64, '1')), hex("67 00")) << "a 256-bit hash";
  EXPECT_EQ(send("00 2A 9E 9A 40 " + std::string(128, '2')), hex("61 80"));
  EXPECT_EQ(send("00 C0 00 00 80").size(), 130u);

  // Codes 9..11 without the 2012 flag: refused, nothing made.
  EXPECT_EQ(send("80 76 59 0B 04 00 0B 05 00"), hex("6F 00"));
  EXPECT_EQ(card->find({0x051F, 0x000B}), nullptr);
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
  struct Case {
    bool gost2012;
    int code;
    size_t half;
  };
  for (Case c : {Case{true, 1, 32}, Case{false, 1, 32}, Case{true, 9, 64}, Case{true, 10, 64}, Case{true, 11, 64}}) {
    SCOPED_TRACE(testing::Message() << "2012 " << c.gost2012 << " code " << c.code);
    auto key = cardsim::GostKey::generate(c.gost2012, c.code);
    ASSERT_NE(key, nullptr) << "OpenSSL's GOST engine did not load";
    ASSERT_EQ(key->coordinate_size(), c.half);
    EXPECT_EQ(key->public_key().size(), 2 * c.half);
    Bytes hash(c.half);
    for (size_t i = 0; i < hash.size(); ++i)
      hash[i] = static_cast<uint8_t>(0x20 + i * 3);
    EXPECT_FALSE(key->sign(Bytes(hash.begin(), hash.begin() + 32 * (c.half / 32 - 1) + 16))) << "wrong hash size";
    auto sig = key->sign(hash);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->size(), 2 * c.half);
    std::string dir = testing::TempDir();
    write_file(dir + "pub.der", key->public_key_der());
    write_file(dir + "digest.bin", Bytes(hash.rbegin(), hash.rend()));
    Bytes s_r(sig->begin() + static_cast<long>(c.half), sig->end());
    s_r.insert(s_r.end(), sig->begin(), sig->begin() + static_cast<long>(c.half));
    write_file(dir + "sig.bin", s_r);
    std::string verify = "openssl pkeyutl -engine gost -verify -pubin -keyform DER -inkey " + dir + "pub.der -in " +
                         dir + "digest.bin -sigfile " + dir + "sig.bin";
    EXPECT_NE(run(verify).find("Signature Verified Successfully"), std::string::npos);
    s_r[5] ^= 1;
    write_file(dir + "sig.bin", s_r);
    EXPECT_EQ(run(verify).find("Signature Verified Successfully"), std::string::npos);
  }
}

// The public key the token reads out is the point of the key info openssl sees (X, Y reversed).
TEST(GostKey, PublicKeyIsThePointOfTheKeyInfo)
{
  for (int code : {1, 10}) {
    auto key = cardsim::GostKey::generate(true, code);
    ASSERT_NE(key, nullptr);
    std::string dir = testing::TempDir();
    write_file(dir + "pub.der", key->public_key_der());
    std::string text = run("openssl pkey -engine gost -pubin -inform DER -in " + dir + "pub.der -text -noout");
    Bytes point = key->public_key();
    std::string x_hex = cardsim::hex_line(Bytes(point.begin(), point.begin() + static_cast<long>(point.size() / 2)));
    x_hex.erase(std::remove(x_hex.begin(), x_hex.end(), ' '), x_hex.end());
    x_hex.erase(0, std::min(x_hex.find_first_not_of('0'), x_hex.size() - 1));  // openssl drops leading zeros
    EXPECT_NE(text.find("X:" + x_hex), std::string::npos) << text;
  }
}

TEST(GostKey, FiveTwelveBitCodesNeedTheNewStandard)
{
  EXPECT_EQ(cardsim::GostKey::generate(false, 9), nullptr);
  auto key = cardsim::GostKey::generate(false, 3);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->coordinate_size(), 32u);
}

TEST(GostKey, KeyAgreementIsSymmetric)
{
  for (int code : {1, 11}) {
    SCOPED_TRACE(code);
    auto a = cardsim::GostKey::generate(true, code), b = cardsim::GostKey::generate(true, code);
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
  // A peer point of the other size is refused.
  auto small = cardsim::GostKey::generate(true, 1), big = cardsim::GostKey::generate(true, 9);
  EXPECT_FALSE(big->derive(small->public_key(), hex("0102030405060708")));
}

}  // namespace
