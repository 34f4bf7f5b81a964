#include <cstdio>
#include <fstream>

#include "module/tests/token_fixture.h"

extern "C" {
#include "module/src/inter.h"
}

namespace {

using namespace didavo_test;

// Streebog-256 of the bytes by the openssl command line tool (GOST engine through OPENSSL_CONF).
Bytes openssl_streebog(const std::string& text)
{
  char path[] = "/tmp/pinXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << text;
  std::string command = std::string("openssl dgst -streebog256 -binary ") + path;
  FILE* pipe = popen(command.c_str(), "r");
  Bytes out(64);
  size_t n = pipe != nullptr ? fread(out.data(), 1, out.size(), pipe) : 0;
  if (pipe != nullptr)
    pclose(pipe);
  std::remove(path);
  out.resize(n);
  return out;
}

// The token's reference value of a PIN: the digest's last eight bytes, last byte first.
Bytes expected_value(const std::string& pin)
{
  Bytes digest = openssl_streebog(pin);
  EXPECT_EQ(digest.size(), 32u) << "openssl dgst -streebog256 failed";
  return Bytes(digest.rbegin(), digest.rbegin() + 8);
}

Bytes value_of(const std::string& pin)
{
  uint8_t value[8];
  EXPECT_EQ(normalize_pwd(reinterpret_cast<const uint8_t*>(pin.data()), static_cast<uint32_t>(pin.size()), value),
            0u);
  return Bytes(value, value + 8);
}

TEST(PinValue, MatchesAnIndependentStreebog)
{
  for (std::string pin : {"1234", "", "12345678", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"})
    EXPECT_EQ(to_hex(value_of(pin)), to_hex(expected_value(pin))) << pin;
  EXPECT_NE(value_of("1234"), value_of("1235"));
}

class Interface : public TokenTest {
protected:
  void SetUp() override
  {
    TokenTest::SetUp();
    card->secret(cardsim::VuderCard::USER_PIN).value = value_of("1234");
    card->secret(cardsim::VuderCard::PUK).value = value_of("87654321");
  }
  uint32_t login_text(int puk, const std::string& text)
  {
    return inter_login(&conn, puk, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  }
};

TEST_F(Interface, LoginWithPinTexts)
{
  EXPECT_EQ(login_text(0, "1235"), 0x63C9u);
  EXPECT_EQ(login_text(0, "1234"), 0u);
  EXPECT_EQ(login_text(1, "87654321"), 0u);
  EXPECT_EQ(inter_logout(&conn), 0u);
  EXPECT_FALSE(card->secret(5).verified);
}

TEST_F(Interface, ChangePinAndPuk)
{
  const std::string old_pin = "1234", new_pin = "4321";
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  ASSERT_EQ(inter_change_pin(&conn, 0, bytes(old_pin), 4, bytes(new_pin), 4), 0u);
  EXPECT_EQ(card->secret(5).value, value_of(new_pin));
  ASSERT_EQ(login_text(1, "87654321"), 0u);
  ASSERT_EQ(inter_change_pin(&conn, 1, nullptr, 0, bytes(old_pin), 4), 0u);
  EXPECT_EQ(card->secret(5).value, value_of(old_pin));
  ASSERT_EQ(login_text(1, "87654321"), 0u);
  ASSERT_EQ(inter_change_puk(&conn, nullptr, 0, bytes(new_pin), 4), 0u);
  EXPECT_EQ(card->secret(7).value, value_of(new_pin));
}

TEST_F(Interface, TokenDescription)
{
  card->device_info = {{0x80, Bytes(16, 'M')}, {0x81, Bytes(20, 'L')}, {0x83, {0x01, 0x02}}};
  inter_token_info info;
  ASSERT_EQ(inter_get_token_info(&conn, &info), 0u);
  EXPECT_EQ(Bytes(info.model, info.model + 16), Bytes(16, 'M')) << "16 bytes are kept whole";
  Bytes label(16, 'L');
  label[15] = 0;
  EXPECT_EQ(Bytes(info.label, info.label + 16), label) << "a longer value is cut to 15 bytes";
  EXPECT_EQ(info.firmware, 0x0102u);
  EXPECT_EQ(Bytes(info.serial, info.serial + 8), card->serial);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturer)), "ZidevUzuz");
  EXPECT_EQ(info.user_pin_tries, 10);
  EXPECT_EQ(info.so_pin_tries, 10);
  EXPECT_EQ(info.pin_info_read, 1u);
  EXPECT_EQ(info.total_memory, 0x010000u);

  card->serial = Bytes(17, 0x11);
  ASSERT_EQ(inter_get_token_info(&conn, &info), 0u);
  EXPECT_EQ(Bytes(info.serial, info.serial + 16), Bytes(16, 0)) << "a 17-byte serial is left out";
}

TEST_F(Interface, BlankTokenDescriptionStillSucceeds)
{
  sc_disconnect(&conn);
  card = std::shared_ptr<cardsim::VuderCard>(cardsim::VuderCard::blank().release());
  insert_and_connect();
  inter_token_info info;
  EXPECT_EQ(inter_get_token_info(&conn, &info), 0u);
  EXPECT_EQ(info.pin_info_read, 0u);
  uint32_t present = 1;
  EXPECT_EQ(inter_is_app_present(&conn, &present), 0u);
  EXPECT_EQ(present, 0u);
}

TEST_F(Interface, ContainersAndPublicKeys)
{
  ASSERT_EQ(login_text(0, "1234"), 0u);
  card->add_key_file(4);
  const uint8_t block[6] = {0x05, 0x48, 0x00, 0x00, 0x00, 0x01};
  inter_gen_params params = {1, 3, 1, block};
  const Bytes record = hex("30 03 02 01 07");
  uint64_t slot = 99;
  ASSERT_EQ(inter_new_container(&conn, &slot, &params, record.data(), 5), 0u);
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(card->find({0xBF11, 0xC008})->content[4], 0x07);

  CK_ULONG* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(inter_get_containers(&conn, &list, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0], 4u);
  EXPECT_EQ(list[1], 0u);
  free(list);

  // Each coordinate comes back turned around on its own.
  uint8_t key[256];
  uint32_t len = 0;
  ASSERT_EQ(inter_get_pub_key(&conn, 0, key, &len), 0u);
  Bytes token_order = card->key_of(0)->public_key();
  ASSERT_EQ(len, 64u);
  Bytes x(token_order.begin(), token_order.begin() + 32), y(token_order.begin() + 32, token_order.end());
  EXPECT_EQ(Bytes(key, key + 32), Bytes(x.rbegin(), x.rend()));
  EXPECT_EQ(Bytes(key + 32, key + 64), Bytes(y.rbegin(), y.rend()));

  // A missing key-information record is created by an update.
  ASSERT_EQ(inter_update_container(&conn, 4, record.data(), 5), 0u);
  uint8_t raw[5];
  uint32_t size = 5;
  ASSERT_EQ(inter_get_raw_info(&conn, 4, raw, &size), 0u);
  EXPECT_EQ(Bytes(raw, raw + 5), record);

  ASSERT_EQ(inter_lock_container(&conn, 4, nullptr), 0u);
  EXPECT_EQ(card->find({0x051F, 0x000C})->lcs, 0x04);
  ASSERT_EQ(inter_clean_token(&conn), 0u);
  EXPECT_TRUE(card->object_df()->children.empty());
}

TEST(PublicKeyHalves, SixtyFourBytesTurnedPerHalf)
{
  pcsc_fake::reset();
  pcsc_fake::add_reader("R");
  auto card = std::make_shared<ScriptedCard>();
  pcsc_fake::insert_card("R", card);
  sc_card conn{};
  ASSERT_EQ(sc_connect("R", "T0", &conn), 0u);
  Bytes key;
  for (int i = 1; i <= 64; ++i)
    key.push_back(static_cast<uint8_t>(i));
  Bytes answer = key;
  answer.push_back(0x90);
  answer.push_back(0x00);
  card->answers = {hex("90 00"), answer};
  uint8_t out[256];
  uint32_t len = 0;
  ASSERT_EQ(inter_get_pub_key(&conn, 0, out, &len), 0u);
  Bytes expected;
  for (int i = 32; i >= 1; --i)
    expected.push_back(static_cast<uint8_t>(i));
  for (int i = 64; i >= 33; --i)
    expected.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(to_hex(Bytes(out, out + len)), to_hex(expected));
  sc_disconnect(&conn);
}

}  // namespace
