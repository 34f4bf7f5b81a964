#include <algorithm>

#include "module/tests/token_fixture.h"

extern "C" {
#include "module/src/ang.h"
}

namespace {

using namespace didavo_test;
using cardsim::File;

class Structure : public TokenTest {};

TEST_F(Structure, GoodTokenChecksOut)
{
  EXPECT_EQ(app_check_structure(&conn), 0u);
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(Structure, BlankTokenAnswersWithTheFailedSelect)
{
  sc_disconnect(&conn);
  card = std::shared_ptr<cardsim::VuderCard>(cardsim::VuderCard::blank().release());
  insert_and_connect();
  EXPECT_EQ(app_check_structure(&conn), 0x6A82u);
  auto log = sent();
  ASSERT_EQ(log.size(), 2u) << "nothing is sent after the failed select by name";
  EXPECT_EQ(log[1], "00 A4 04 04 07 56 55 44 65 72 44 46");
}

TEST_F(Structure, AlteredTokensAreRefused)
{
  struct Case {
    const char* what;
    std::function<void(cardsim::VuderCard&)> alter;
    uint32_t expected;
  };
  const Case cases[] = {
      {"object DF attributes", [](auto& c) { c.object_df()->sa = hex("FF FF 02 05 06"); }, RC_APP_CONTENT},
      {"PUK object attributes length", [](auto& c) { c.find({0x051F, 0x0007})->sa.pop_back(); }, RC_APP_CONTENT},
      {"user PIN tries", [](auto& c) { c.find({0x051F, 0x0005})->a5(0x89)->value = {0x03}; }, RC_APP_CONTENT},
      {"FID twice", [](auto& c) { c.key_df()->extra.push_back({0x83, {0x05, 0x1F}}); }, RC_APP_TAG_TWICE},
      {"no proprietary template", [](auto& c) { c.key_df()->proprietary.clear(); }, RC_APP_TAG_ABSENT},
      {"no object DF", [](auto& c) { c.mf().remove_child(c.object_df()); }, 0x6A82},
  };
  for (const auto& c : cases) {
    SetUp();
    c.alter(*card);
    EXPECT_EQ(app_check_structure(&conn), c.expected) << c.what;
    EXPECT_EQ(pcsc_fake::open_transactions(), 0) << c.what;
    TearDown();
  }
}

TEST_F(Structure, TagLookupInAFlatList)
{
  const Bytes list = hex("80 02 AA BB 81 00 83 02 01 02");
  const uint8_t* value = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(get_tlv_data(list.data(), 10, 0x83, &value, &len), 0u);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(value[1], 0x02);
  EXPECT_EQ(get_tlv_data(list.data(), 10, 0x84, &value, &len), RC_APP_TAG_ABSENT);
  EXPECT_EQ(get_tlv_data(list.data(), 0, 0x80, &value, &len), RC_APP_TAG_ABSENT);
  EXPECT_EQ(get_tlv_data(list.data(), 9, 0x80, &value, &len), RC_APP_TAG_OVERRUN);
  const Bytes twice = hex("80 01 01 80 01 02");
  EXPECT_EQ(get_tlv_data(twice.data(), 6, 0x80, &value, &len), RC_APP_TAG_TWICE);
}

class Secrets : public TokenTest {
protected:
  uint32_t user = 99, so = 99;
  uint32_t counters() { return app_get_retry_counters(&conn, &user, &so); }
};

TEST_F(Secrets, VerifyRightAndWrong)
{
  EXPECT_EQ(app_verify_pin(&conn, puk.data(), 8), 0x63C9u);
  EXPECT_EQ(app_verify_pin(&conn, pin.data(), 8), 0u);
  EXPECT_TRUE(card->secret(5).verified);
  EXPECT_EQ(app_verify_puk(&conn, pin.data(), 8), 0x63C9u);
  EXPECT_EQ(app_verify_puk(&conn, puk.data(), 8), 0u);
  EXPECT_EQ(sent().back(), "00 20 00 07 08 A1 A2 A3 A4 A5 A6 A7 A8");
}

TEST_F(Secrets, RetryCountersAt9000And63C3And6983)
{
  login();
  ASSERT_EQ(counters(), 0u);
  EXPECT_EQ(user, 10u);
  EXPECT_EQ(so, 10u);
  auto log = sent();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"00 20 00 05", "00 20 00 07"}));

  card->secret(5).verified = false;
  card->secret(5).tries = 3;
  ASSERT_EQ(counters(), 0u);
  EXPECT_EQ(user, 3u);
  EXPECT_EQ(so, 10u);

  // A blocked user PIN shows 0 tries, and the PUK is still asked.
  for (int i = 0; i < 3; ++i)
    app_verify_pin(&conn, puk.data(), 8);
  EXPECT_EQ(app_verify_pin(&conn, pin.data(), 8), 0x6983u);
  card->secret(7).tries = 4;
  ASSERT_EQ(counters(), 0u);
  EXPECT_EQ(user, 0u);
  EXPECT_EQ(so, 4u);
}

TEST_F(Secrets, OtherAnswersEndTheCountersWithoutAPukCount)
{
  card->forced_sw[0x20] = 0x6A88;
  EXPECT_EQ(counters(), 0x6A88u);
  EXPECT_EQ(so, 99u);
}

TEST_F(Secrets, UserChangesThePin)
{
  const Bytes new_pin = hex("11 11 11 11 22 22 22 22");
  card->object_df()->data_objects[0x01] = {0x10};
  ASSERT_EQ(app_change_pin(&conn, 0, pin.data(), 8, new_pin.data(), 8), 0u);
  EXPECT_EQ(card->object_df()->data_objects[0x01], Bytes{0x01});
  EXPECT_FALSE(card->secret(5).verified) << "the old value's verification is forgotten";
  EXPECT_EQ(app_verify_pin(&conn, pin.data(), 8), 0x63C9u);
  EXPECT_EQ(app_verify_pin(&conn, new_pin.data(), 8), 0u);
  uint32_t set = 0;
  EXPECT_EQ(app_is_user_pin(&conn, &set), 0u);
  EXPECT_EQ(set, 1u);
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(Secrets, WrongOldPinChangesNothing)
{
  const Bytes new_pin = hex("11 11 11 11 22 22 22 22");
  EXPECT_EQ(app_change_pin(&conn, 0, puk.data(), 8, new_pin.data(), 8), 0x63C9u);
  EXPECT_EQ(card->secret(5).value, pin);
  EXPECT_EQ(app_change_pin(&conn, 0, pin.data(), 8, nullptr, 8), RC_APP_BAD_ARG);
  EXPECT_EQ(app_change_pin(nullptr, 0, pin.data(), 8, new_pin.data(), 8), RC_APP_NO_CARD);
}

TEST_F(Secrets, SoUnblocksTheUserPin)
{
  login();
  card->add_key_file(0);
  ASSERT_EQ(app_set_key_info(&conn, 0, hex("30 03 02 01 01").data(), 5), 0u);
  uint64_t number = 0;
  ASSERT_EQ(app_create_data_file(&conn, hex("AB CD").data(), 2, &number), 0u);
  for (int i = 0; i < 10; ++i)
    app_verify_pin(&conn, puk.data(), 8);
  ASSERT_EQ(card->secret(5).tries, 0);

  const Bytes new_pin = hex("55 55 55 55 55 55 55 55");
  pcsc_fake::clear_transcript();
  ASSERT_EQ(app_change_pin(&conn, 1, puk.data(), 8, new_pin.data(), 8), 0u);
  EXPECT_EQ(card->find({0x051F, 0x0008})->lcs, 0x04) << "every key pair is deactivated";
  EXPECT_TRUE(card->object_df()->children.empty()) << "every object record is removed";
  EXPECT_EQ(card->object_df()->data_objects[0x01], Bytes{0x00});
  EXPECT_FALSE(card->secret(5).verified);
  EXPECT_FALSE(card->secret(7).verified);
  EXPECT_GE(pcsc_fake::counters().max_depth, 2) << "the inner operations nest their transactions";
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
  uint32_t user = 0, so = 0;
  ASSERT_EQ(app_get_retry_counters(&conn, &user, &so), 0u);
  EXPECT_EQ(user, 10u);
  EXPECT_EQ(app_verify_pin(&conn, new_pin.data(), 8), 0u);
}

TEST_F(Secrets, SoSetsThePinAfterItsOwnLogin)
{
  ASSERT_EQ(app_verify_puk(&conn, puk.data(), 8), 0u);
  const Bytes new_pin = hex("66 66 66 66 66 66 66 66");
  ASSERT_EQ(app_change_pin(&conn, 1, nullptr, 0, new_pin.data(), 8), 0u);
  auto log = sent();
  EXPECT_EQ(std::count(log.begin(), log.end(), "00 2C 03 05"), 1);
  EXPECT_EQ(log.back(), "80 52 00 05") << "no old value: only the user PIN is forgotten at the end";
  EXPECT_EQ(card->secret(5).value, new_pin);
}

TEST_F(Secrets, PukChange)
{
  const Bytes new_puk = hex("B1 B2 B3 B4 B5 B6 B7 B8");
  EXPECT_EQ(app_change_puk(&conn, pin.data(), 8, new_puk.data(), 8), 0x63C9u);
  ASSERT_EQ(app_change_puk(&conn, puk.data(), 8, new_puk.data(), 8), 0u);
  EXPECT_EQ(sent().back(), "80 52 00 07");
  EXPECT_EQ(app_verify_puk(&conn, new_puk.data(), 8), 0u);
}

TEST_F(Secrets, ForgetResetsTheCache)
{
  login();
  void* before = conn.cache;
  ASSERT_EQ(app_forget_pin(&conn), 0u);
  EXPECT_FALSE(card->secret(5).verified);
  EXPECT_NE(conn.cache, nullptr);
  EXPECT_EQ(sent().back(), "80 52 00 00");
  (void)before;
  EXPECT_EQ(app_forget_pin_only(&conn), 0u);
  EXPECT_EQ(sent().back(), "80 52 00 05");
  EXPECT_EQ(app_forget_puk(&conn), 0u);
  EXPECT_EQ(sent().back(), "80 52 00 07");
}

class Device : public TokenTest {};

TEST_F(Device, SerialNumberFollowsThe6CRule)
{
  uint8_t buffer[256];
  uint32_t len = 0;
  ASSERT_EQ(app_get_dev_sn(&conn, buffer, &len), 0u);
  EXPECT_EQ(to_hex(Bytes(buffer, buffer + len)), to_hex(card->serial));
  EXPECT_EQ(sent(), (std::vector<std::string>{"00 A4 00 0C 02 3F 00", "00 CA 00 D1 10", "00 CA 00 D1 08"}));
  card->serial = Bytes(16, 0x77);
  ASSERT_EQ(app_get_dev_sn(&conn, buffer, &len), 0u);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Device, MemoryAndInformation)
{
  uint32_t total = 1, free_memory = 1;
  ASSERT_EQ(app_get_mf_memory(&conn, &total, &free_memory), 0u);
  EXPECT_EQ(total, 0x010000u);
  EXPECT_EQ(free_memory, 0x00C000u);
  card->mf().proprietary.clear();
  ASSERT_EQ(app_get_mf_memory(&conn, &total, &free_memory), 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free_memory, 0u);

  uint8_t buffer[256];
  uint32_t len = 0;
  ASSERT_EQ(app_get_dev_info(&conn, buffer, &len), 0u);
  EXPECT_EQ(to_hex(Bytes(buffer, buffer + len)), to_hex(cardsim::encode_tlvs(card->device_info)));
  EXPECT_EQ(app_run_dev_selftest(&conn), 0u);
  len = 32;
  ASSERT_EQ(app_get_challenge(&conn, buffer, &len), 0u);
  EXPECT_EQ(len, 32u);
}

class Transactions : public TokenTest {};

TEST_F(Transactions, CardResetInsideATransactionIsRecovered)
{
  login();
  uint32_t user = 0, so = 0;
  pcsc_fake::reset_card_at_transmit(2);  // during the first VERIFY of the counters
  EXPECT_EQ(app_get_retry_counters(&conn, &user, &so), RC_SC_TRANSMIT);
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
  EXPECT_FALSE(card->secret(5).verified) << "the reset ended the PIN verification";
  EXPECT_EQ(app_get_retry_counters(&conn, &user, &so), 0u);
  EXPECT_EQ(user, 10u);
  EXPECT_EQ(app_check_structure(&conn), 0u);
}

TEST_F(Transactions, ResetBetweenOperationsIsInvisible)
{
  pcsc_fake::reset_card("Sim Reader 00");
  EXPECT_EQ(app_check_structure(&conn), 0u);
}

TEST_F(Transactions, RemovedCardFailsUntilRescanned)
{
  pcsc_fake::remove_card_at_transmit(1);
  EXPECT_EQ(app_check_structure(&conn), RC_SC_TRANSMIT);
  EXPECT_EQ(app_check_structure(&conn), RC_SC_TRANSACTION);
}

TEST_F(Transactions, ShortAnswerEndsTheOperation)
{
  pcsc_fake::short_answer_at_transmit(3, 1);
  EXPECT_EQ(app_check_structure(&conn), RC_SC_TRANSMIT);
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
  EXPECT_EQ(app_check_structure(&conn), 0u);
}

}  // namespace
