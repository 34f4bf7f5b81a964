// Every command of the token's command set, byte for byte as the module builds it (sent over T=1,
// where nothing is dropped), and the result rules the command functions apply.
#include <gtest/gtest.h>

#include <functional>

#include "module/tests/scripted_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

extern "C" {
#include "module/src/ang.h"
#include "module/src/p11.h"
}

namespace {

using namespace didavo_test;

struct Commands : ::testing::Test {
  std::shared_ptr<ScriptedCard> card = std::make_shared<ScriptedCard>();
  sc_card conn{};
  void SetUp() override
  {
    pcsc_fake::reset();
    pcsc_fake::add_reader("R");
    pcsc_fake::insert_card("R", card, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  }
  void TearDown() override { sc_disconnect(&conn); }
  void connect(const char* protocol)
  {
    sc_disconnect(&conn);
    ASSERT_EQ(sc_connect("R", protocol, &conn), 0u);
    pcsc_fake::clear_transcript();
  }
  std::vector<std::string> sent()
  {
    std::vector<std::string> out;
    for (const auto& e : pcsc_fake::transcript())
      out.push_back(to_hex(e.command));
    pcsc_fake::clear_transcript();
    return out;
  }
};

TEST_F(Commands, BytesSentByEveryCommand)
{
  connect("T1");
  uint8_t out[256];
  uint32_t out_len = 0;
  const Bytes path = hex("BF 11"), sa6 = hex("05 FF 05 05 05 FF"), sa5 = hex("FF FF 02 05 05");
  const Bytes sa10 = hex("FF FF FF 00 02 06 06 FF FF FF"), name = hex("4F 52 56"), data = hex("11 22 33");
  const Bytes block = hex("05 48 00 00 00 01"), hash32(32, 0xAB), sig64(64, 0x5A), sig128(128, 0x5A);
  const Bytes pin = hex("01 02 03 04 05 06 07 08");
  struct Row {
    const char* name;
    std::function<uint32_t()> call;
    std::vector<std::string> expected;
  };
  sc_card* c = &conn;
  const Row rows[] = {
      {"get_dev_info", [&] { return ang_get_dev_info(c, out, &out_len); }, {"80 FE 00 00 00 01"}},
      {"get_dev_sn", [&] { return ang_get_dev_sn(c, out, &out_len); }, {"80 FE 06 00 00 01"}},
      {"get_data", [&] { return ang_get_data(c, 0x42, out, &out_len); }, {"00 CA 02 42 01"}},
      {"get_df_data", [&] { return ang_get_df_data(c, 0xD1, 0x10, out, &out_len); }, {"00 CA 00 D1 10"}},
      {"put_df_data", [&] { return ang_put_df_data(c, 0x01, data.data(), 1); }, {"00 DA 00 01 01 11"}},
      {"put_data", [&] { return ang_put_data(c, 0x42, data.data(), 3); }, {"00 DA 02 42 03 11 22 33"}},
      {"select_mf fcp", [&] { return ang_select_mf(c, out, &out_len); }, {"00 A4 00 04 02 3F 00 01"}},
      {"select_mf", [&] { return ang_select_mf(c, nullptr, nullptr); }, {"00 A4 00 0C 02 3F 00"}},
      {"select_by_aid fcp", [&] { return ang_select_by_aid(c, name.data(), 3, out, &out_len); },
       {"00 A4 04 04 03 4F 52 56 01"}},
      {"select_by_aid", [&] { return ang_select_by_aid(c, name.data(), 3, nullptr, nullptr); },
       {"00 A4 04 0C 03 4F 52 56 01"}},
      {"select_from_mf fcp", [&] { return ang_select_from_mf(c, path.data(), 2, out, &out_len); },
       {"00 A4 08 04 02 BF 11 01"}},
      {"select_from_mf", [&] { return ang_select_from_mf(c, path.data(), 2, nullptr, nullptr); },
       {"00 A4 08 0C 02 BF 11"}},
      {"select_from_cur_dir", [&] { return ang_select_from_cur_dir(c, path.data(), 2, nullptr, nullptr); },
       {"00 A4 09 0C 02 BF 11"}},
      {"select_from_cur_dir fcp", [&] { return ang_select_from_cur_dir(c, path.data(), 2, out, &out_len); },
       {"00 A4 09 04 02 BF 11 01"}},
      {"select_parent", [&] { return ang_select_parent(c, nullptr, nullptr); }, {"00 A4 03 0C 00 01"}},
      {"select_first fcp", [&] { return ang_select_first(c, out, &out_len); }, {"00 A4 00 04 00 00"}},
      {"select_first", [&] { return ang_select_first(c, nullptr, nullptr); }, {"00 A4 00 0C 00 01"}},
      {"select_next fcp", [&] { return ang_select_next(c, out, &out_len); }, {"00 A4 00 06 00 00"}},
      {"select_next", [&] { return ang_select_next(c, nullptr, nullptr); }, {"00 A4 00 0E 00 01"}},
      {"create_bf", [&] { return ang_create_bf(c, 0xD103, 600, sa6.data(), 6); },
       {"00 E0 00 00 15 62 13 80 02 02 58 82 01 01 83 02 D1 03 86 06 05 FF 05 05 05 FF"}},
      {"create_dir", [&] { return ang_create_dir(c, 0xBF11, 0x05, sa5.data(), 5, name.data(), 3); },
       {"00 E0 00 00 1A 62 18 82 01 38 83 02 BF 11 A5 03 8A 01 05 86 05 FF FF 02 05 05 84 03 4F 52 56"}},
      {"create_frf", [&] { return ang_create_frf(c, 0x0101, 0x20, 0x04, sa6.data(), 6); },
       {"00 E0 00 00 16 62 14 82 06 02 E1 00 20 00 04 83 02 01 01 86 06 05 FF 05 05 05 FF"}},
      {"create_crf", [&] { return ang_create_crf(c, 0x0102, 0x10, 0x03, sa5.data(), 5); },
       {"00 E0 00 00 15 62 13 82 06 06 E1 00 10 00 03 83 02 01 02 86 05 FF FF 02 05 05"}},
      {"create_password", [&] { return ang_create_password(c, 0x0005, 0x05, 0x01, 0x0A, sa10.data(), 10); },
       {"00 E0 00 00 23 62 21 82 01 11 83 02 00 05 A5 0C 85 01 00 87 01 05 88 01 01 89 01 0A 86 0A FF FF FF 00 02 "
        "06 06 FF FF FF"}},
      {"create_key", [&] { return ang_create_key(c, 0x0009, 0x23, 0x01, sa10.data(), 10, 0x08); },
       {"00 E0 00 00 20 62 1E 82 01 11 83 02 00 09 A5 09 85 01 23 8E 01 01 86 01 08 86 0A FF FF FF 00 02 06 06 FF "
        "FF FF"}},
      {"delete", [&] { return ang_delete(c); }, {"00 E4 00 00 00"}},
      {"activate", [&] { return ang_activate(c); }, {"00 44 00 00 00"}},
      {"deactivate", [&] { return ang_deactivate(c); }, {"00 04 00 00 00"}},
      {"read_binary", [&] { out_len = 0x15A; return ang_read_binary(c, 0x81FE, out, &out_len); }, {"00 B0 01 FE 5A"}},
      {"update_binary", [&] { return ang_update_binary(c, 510, data.data(), 3); }, {"00 D6 01 FE 03 11 22 33"}},
      {"write_binary", [&] { return ang_write_binary(c, 255, data.data(), 2); }, {"00 D0 00 FF 02 11 22"}},
      {"read_record", [&] { return ang_read_record(c, 3, out, &out_len); }, {"00 B2 03 04 01"}},
      {"read_record_by_tag", [&] { return ang_read_record_by_tag(c, 0x4A, out, &out_len); }, {"00 B2 4A 00 01"}},
      {"read_next_record_by_tag", [&] { return ang_read_next_record_by_tag(c, 0x4A, out, &out_len); },
       {"00 B2 4A 02 01"}},
      {"append_record", [&] { return ang_append_record(c, data.data(), 3); }, {"00 E2 00 00 03 11 22 33"}},
      {"append_record_with_tag", [&] { return ang_append_record_with_tag(c, 0x4A, data.data(), 3); },
       {"00 E2 00 00 05 4A 03 11 22 33"}},
      {"update_record", [&] { return ang_update_record(c, 2, data.data(), 3); }, {"00 DC 02 04 03 11 22 33"}},
      {"verify_secret", [&] { return ang_verify_secret(c, 0x05, pin.data(), 8); },
       {"00 20 00 05 08 01 02 03 04 05 06 07 08"}},
      {"get_retry_counter", [&] { return ang_get_retry_counter(c, 0x07); }, {"00 20 00 07"}},
      {"change_reference_data", [&] { return ang_change_reference_data(c, 0x05, pin.data(), 8); },
       {"00 24 01 05 08 01 02 03 04 05 06 07 08"}},
      {"change_reference_data empty", [&] { return ang_change_reference_data(c, 0x05, pin.data(), 0); }, {}},
      {"reset_retry_counter", [&] { return ang_reset_retry_counter(c, 0x05); }, {"00 2C 03 05"}},
      {"forget_secret", [&] { return ang_forget_secret(c, 0x07); }, {"80 52 00 07"}},
      {"forget_all_secrets", [&] { return ang_forget_all_secrets(c); }, {"80 52 00 00"}},
      {"mse_set", [&] { Bytes t = hex("84 01 0A"); return ang_mse_set(c, 0x40, 0xB6, t.data(), 3); },
       {"00 22 41 B6 03 84 01 0A"}},
      {"mse_store", [&] { return ang_mse_store(c, 0x02); }, {"00 22 F2 02 00"}},
      {"mse_restore", [&] { return ang_mse_restore(c, 0x00); }, {"00 22 F3 00 00"}},
      {"mse_erase", [&] { return ang_mse_erase(c, 0x01); }, {"00 22 F4 01 00"}},
      {"create_and_gen_keypair 2012 both", [&] { return ang_create_and_gen_keypair(c, 0x000A, 1, 0x30, 0x01, block.data()); },
       {"80 76 F1 0A 0A 00 0A 05 00 05 48 00 00 00 01"}},
      {"create_and_gen_keypair 2001 sign", [&] { return ang_create_and_gen_keypair(c, 0x0008, 0, 0x10, 0x02, nullptr); },
       {"80 76 52 08 04 00 08 05 00"}},
      {"gen_keypair", [&] { Bytes q = hex("A6 02 94 00"); return ang_gen_keypair(c, 0x0A, 0x01, q.data(), 4, out, &out_len); },
       {"00 46 01 0A 04 A6 02 94 00 01"}},
      {"gen_keypair no data", [&] { return ang_gen_keypair(c, 0x0A, 0x01, nullptr, 0, out, &out_len); },
       {"00 46 01 0A 00 01"}},
      {"pso_digest more", [&] { return ang_pso_digest(c, 1, data.data(), 3, nullptr, nullptr); },
       {"10 2A 90 80 03 11 22 33"}},
      {"pso_digest last", [&] { return ang_pso_digest(c, 0, data.data(), 3, out, &out_len); },
       {"00 2A 90 80 03 11 22 33 01"}},
      {"pso_sign", [&] { return ang_pso_sign(c, hash32.data(), 32, out, &out_len); },
       {"00 2A 9E 9A 20 " + to_hex(hash32) + " 01"}},
      {"pso_sign_data", [&] { return ang_pso_sign_data(c, out, &out_len); }, {"00 2A 9E 9A 00 01"}},
      {"pso_verify", [&] { return ang_pso_verify(c, hash32.data(), 32, sig64.data(), 64); },
       {"00 2A 00 A8 64 9A 20 " + to_hex(hash32) + " 9E 40 " + to_hex(sig64)}},
      {"pso_verify long signature", [&] { return ang_pso_verify(c, hash32.data(), 32, sig128.data(), 128); },
       {"00 2A 00 A8 A5 9A 20 " + to_hex(hash32) + " 9E 81 80 " + to_hex(sig128)}},
      {"pso_verify_data", [&] { return ang_pso_verify_data(c, sig64.data(), 64); },
       {"00 2A 00 A8 42 9E 40 " + to_hex(sig64) + " 00"}},
      {"gen_dh_key", [&] { return ang_gen_dh_key(c, 0x0A, data.data(), 3, out, &out_len); },
       {"80 50 01 0A 03 11 22 33 01"}},
      {"get_challenge 256", [&] { out_len = 256; return ang_get_challenge(c, out, &out_len); }, {"00 84 00 00 00"}},
      {"get_challenge 8", [&] { out_len = 8; return ang_get_challenge(c, out, &out_len); }, {"00 84 00 00 08"}},
      {"run_dev_selftest", [&] {
         card->answers = {hex("00 90 00"), hex("90 00"), hex("3F 90 00")};
         return ang_run_dev_selftest(c);
       },
       {"80 FE 01 00 00 01", "80 FE 03 00 00 01", "80 FE 05 00 00 01"}},
  };
  for (const Row& row : rows) {
    if (std::string(row.name) == "get_dev_sn")
      card->answers = {hex("01 02 03 04 05 06 07 08 90 00")};
    EXPECT_EQ(row.call(), 0u) << row.name;
    EXPECT_EQ(sent(), row.expected) << row.name;
    card->answers.clear();
  }
}

TEST_F(Commands, ArgumentErrorsSendNothing)
{
  connect("T1");
  uint8_t out[256];
  uint32_t out_len = 0;
  const Bytes sa = hex("05 FF 05 05 05"), hash48(48, 1), big(300, 1);
  EXPECT_EQ(ang_create_bf(&conn, 0xD101, 10, sa.data(), 5), 0x6A80u);
  EXPECT_EQ(ang_create_bf(&conn, 0xD101, 10, nullptr, 6), 0x6A80u);
  EXPECT_EQ(ang_create(&conn, 0x07, 0x0101, 1, 1, sa.data(), 5), 0x6A80u);
  EXPECT_EQ(ang_create_password(&conn, 5, 1, 1, 1, sa.data(), 5), 0x6A80u);
  EXPECT_EQ(ang_pso_sign(&conn, hash48.data(), 48, out, &out_len), RC_APP_BAD_ARG);
  EXPECT_EQ(ang_pso_digest(&conn, 0, big.data(), 300, out, &out_len), RC_APP_BAD_ARG);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Commands, VerifyCutsItsDataAt255Bytes)
{
  connect("T1");
  Bytes big(300, 0x31);
  EXPECT_EQ(ang_verify_secret(&conn, 5, big.data(), 300), 0u);
  auto log = pcsc_fake::transcript();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].command.size(), 5u + 255u);
  EXPECT_EQ(log[0].command[4], 0xFF);
}

TEST_F(Commands, ChangeReferenceDataGoesInPiecesAndStopsAtAnError)
{
  connect("T1");
  Bytes data(300, 0x22);
  EXPECT_EQ(ang_change_reference_data(&conn, 7, data.data(), 300), 0u);
  auto log = pcsc_fake::transcript();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].command[4], 0xFF);
  EXPECT_EQ(log[1].command[4], 300 - 255);
  pcsc_fake::clear_transcript();
  card->answers = {hex("69 82")};
  EXPECT_EQ(ang_change_reference_data(&conn, 7, data.data(), 300), 0x6982u);
  EXPECT_EQ(pcsc_fake::transcript().size(), 1u);
}

TEST_F(Commands, ResultRules)
{
  connect("T0");
  uint8_t out[256] = {};
  struct Case {
    std::string answer;
    uint32_t result;
    uint32_t out_len;  // after the call, starting from 77
  };
  const Case cases[] = {
      {"90 00", 0, 77},            // no data: length untouched
      {"62 00", 0, 77},            // a warning counts as success
      {"AA BB 90 00", 0, 2},       // data copied
      {"AA BB 6A 82", 0x6A82, 77},  // a status word is the result, nothing copied
      {"63 C2", 0x63C2, 77},
  };
  for (const auto& c : cases) {
    card->answers = {hex(c.answer)};
    uint32_t out_len = 77;
    EXPECT_EQ(ang_get_dev_info(&conn, out, &out_len), c.result) << c.answer;
    EXPECT_EQ(out_len, c.out_len) << c.answer;
  }
  // The serial number needs 8 data bytes.
  card->answers = {hex("01 02 03 90 00")};
  uint32_t len = 0;
  EXPECT_EQ(ang_get_dev_sn(&conn, out, &len), 0x6A88u);
}

TEST_F(Commands, SelfTestAnswers)
{
  connect("T0");
  struct Case {
    std::vector<std::string> answers;
    uint32_t result;
  };
  const Case cases[] = {
      {{"00 90 00", "90 00", "3F 90 00"}, 0},
      {{"00 90 00", "00 90 00", "3F 90 00"}, 0},
      {{"90 00"}, RC_APP_SELFTEST},
      {{"01 90 00"}, RC_APP_SELFTEST},
      {{"00 90 00", "00 00 90 00"}, RC_APP_SELFTEST},
      {{"00 90 00", "90 00", "3E 90 00"}, RC_APP_SELFTEST},
      {{"69 85"}, 0x6985},
  };
  for (const auto& c : cases) {
    card->answers.clear();
    for (const auto& a : c.answers)
      card->answers.push_back(hex(a));
    EXPECT_EQ(ang_run_dev_selftest(&conn), c.result) << c.answers.size();
  }
}

}  // namespace
