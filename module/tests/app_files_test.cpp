#include <functional>

#include "module/tests/token_fixture.h"

namespace {

using namespace didavo_test;

class KeySlots : public TokenTest {};

TEST_F(KeySlots, GenerationTakesTheFirstFreeSlot)
{
  login();
  for (int slot : {0, 1, 3})
    card->add_key_file(slot);
  const Bytes block = hex("05 48 00 00 00 01");
  uint64_t slot = 99;
  ASSERT_EQ(app_generate_keypair(&conn, &slot, 1, 3, 1, block.data()), 0u);
  EXPECT_EQ(slot, 2u);
  auto log = sent();
  EXPECT_NE(std::find(log.begin(), log.end(), "80 76 F1 0A 0A 00 0A 05 00 05 48 00 00 00 01"), log.end());
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
  ASSERT_NE(card->find({0x051F, 0x000A}), nullptr);

  uint32_t family = 0, code = 0, usage = 0;
  int32_t size = 0;
  ASSERT_EQ(app_get_key_params(&conn, 2, &family, &code, &usage, &size), 0u);
  EXPECT_EQ(family, 0x23u);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(usage, 0x28u);
  EXPECT_EQ(size, -1) << "answered from the cache filled by generation";
  EXPECT_TRUE(sent().empty());

  uint8_t key[256];
  uint32_t len = 0;
  ASSERT_EQ(app_get_public_key(&conn, 2, key, &len), 0u);
  EXPECT_EQ(to_hex(Bytes(key, key + len)), to_hex(card->key_of(2)->public_key()));
  log = sent();
  EXPECT_NE(std::find(log.begin(), log.end(), "00 46 01 0A 04 A6 02 94 00"), log.end());
}

TEST_F(KeySlots, SigningKeyDropsTheBlock)
{
  login();
  uint64_t slot = 99;
  ASSERT_EQ(app_generate_keypair(&conn, &slot, 0, 1, 2, hex("05 48 00 00 00 01").data()), 0u);
  EXPECT_EQ(slot, 0u);
  auto log = sent();
  EXPECT_NE(std::find(log.begin(), log.end(), "80 76 52 08 04 00 08 05 00"), log.end());
  EXPECT_EQ(app_generate_keypair(&conn, &slot, 0, 4, 2, nullptr), RC_APP_BAD_ARG);
}

TEST_F(KeySlots, AllSlotsTakenIsReportedAsOutOfMemory)
{
  login();
  for (int slot = 0; slot < 110; ++slot)
    card->add_key_file(slot);
  uint64_t slot = 99;
  EXPECT_EQ(app_generate_keypair(&conn, &slot, 1, 1, 1, nullptr), RC_NO_MEMORY);
  EXPECT_EQ(slot, 99u);
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(KeySlots, FreeSlotTest)
{
  card->add_key_file(0);
  card->add_key_file(2)->a5(0x8B)->value = {0x00};
  EXPECT_EQ(check_for_new_key_slot(&conn, 0), RC_APP_TAKEN);
  EXPECT_EQ(check_for_new_key_slot(&conn, 1), 0u);
  EXPECT_EQ(check_for_new_key_slot(&conn, 2), 0u) << "key-pair state 00 and no key information";
  login();
  ASSERT_EQ(app_set_key_info(&conn, 1, hex("01").data(), 1), 0u);
  EXPECT_EQ(check_for_new_key_slot(&conn, 1), RC_APP_TAKEN) << "its key-information file exists";
}

// Key renewal deactivates each old key pair: its slot is taken again, once what the old key pair left
// there is deleted; a slot the token will not clear is passed over.
TEST_F(KeySlots, GenerationTakesTheSlotOfADestroyedKeyPair)
{
  struct Case {
    const char* what;
    std::function<void(cardsim::VuderCard&)> prepare;
    uint32_t expected;
    uint64_t slot;
  };
  auto full_of_keys = [](cardsim::VuderCard& c) {
    for (int slot = 0; slot < 110; ++slot)
      c.add_key_file(slot);
  };
  auto deactivate = [](cardsim::VuderCard& c, int slot) { c.find({0x051F, uint16_t(slot + 8)})->lcs = 0x04; };
  const Case cases[] = {
      {"the only deactivated slot of a full token",
       [&](auto& c) {
         full_of_keys(c);
         deactivate(c, 37);
       },
       0, 37},
      {"the lowest slot without a live key pair",
       [&](auto& c) {
         for (int slot : {0, 1, 2})
           c.add_key_file(slot);
         deactivate(c, 1);
       },
       0, 1},
      {"a key file with key-pair state 00", [&](auto& c) { c.add_key_file(0)->a5(0x8B)->value = {0x00}; }, 0, 0},
      {"every slot deactivated, as after the wipe",
       [&](auto& c) {
         full_of_keys(c);
         for (int slot = 0; slot < 110; ++slot)
           deactivate(c, slot);
       },
       0, 0},
      {"a deactivated slot the token will not clear is passed over",
       [&](auto& c) {
         c.add_key_file(0);
         deactivate(c, 0);
         c.forced_sw[0xE4] = 0x6982;
       },
       0, 1},
      {"a full token whose dead key files cannot be deleted",
       [&](auto& c) {
         full_of_keys(c);
         deactivate(c, 5);
         c.forced_sw[0xE4] = 0x6985;
       },
       RC_NO_MEMORY, 99},
  };
  for (const auto& c : cases) {
    SetUp();
    login();
    c.prepare(*card);
    Bytes old_key;
    if (const auto* key = card->key_of(int(c.slot)))
      old_key = key->public_key();
    // Key information a deactivation left behind goes with its key pair.
    const cardsim::File* dead = c.expected == 0 ? card->find({0x051F, uint16_t(c.slot + 8)}) : nullptr;
    if (dead != nullptr && dead->lcs == 0x04) {
      ASSERT_EQ(app_set_key_info(&conn, c.slot, hex("AA").data(), 1), 0u) << c.what;
    }
    uint64_t slot = 99;
    EXPECT_EQ(app_generate_keypair(&conn, &slot, 1, 1, 1, nullptr), c.expected) << c.what;
    EXPECT_EQ(slot, c.slot) << c.what;
    EXPECT_EQ(pcsc_fake::open_transactions(), 0) << c.what;
    if (c.expected == 0) {
      const cardsim::File* key_file = card->find({0x051F, uint16_t(c.slot + 8)});
      ASSERT_NE(key_file, nullptr) << c.what;
      EXPECT_EQ(key_file->lcs, 0x05) << c.what;
      EXPECT_NE(card->key_of(int(c.slot))->public_key(), old_key) << c.what << ": a new key pair";
      uint8_t record[8];
      EXPECT_NE(app_get_key_info(&conn, c.slot, record, sizeof record), 0u) << c.what << ": no old key information";
      uint8_t list[110 * 5];
      uint32_t count = 0;
      ASSERT_EQ(app_enum_keypairs(&conn, list, &count), 0u) << c.what;
      bool listed = false;
      for (uint32_t i = 0; i < count; ++i)
        listed |= list[i * 5] == c.slot;
      EXPECT_TRUE(listed) << c.what;
    }
    TearDown();
  }
}

TEST_F(KeySlots, ListingAndADeactivatedKey)
{
  login();
  for (int slot : {0, 2, 5})
    card->add_key_file(slot);
  uint8_t list[110 * 5];
  uint32_t count = 0;
  ASSERT_EQ(app_enum_keypairs(&conn, list, &count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(list[5], 2);
  EXPECT_EQ(list[6] | list[7] << 8, 0x0A) << "FID in host order";

  ASSERT_EQ(app_set_key_info(&conn, 2, hex("AA").data(), 1), 0u);
  ASSERT_EQ(app_deactivate_keypair(&conn, 2), 0u);
  EXPECT_EQ(card->find({0x051F, 0x000A})->lcs, 0x04);
  EXPECT_EQ(card->find({0xBF11, 0xC00A}), nullptr) << "its key information is deleted";
  ASSERT_EQ(app_enum_keypairs(&conn, list, &count), 0u);
  EXPECT_EQ(count, 2u) << "listing passes the deactivated key over";
  EXPECT_EQ(check_for_new_key_slot(&conn, 2), 0u) << "a destroyed key pair leaves its slot free";

  uint8_t hash[32] = {1}, sig[256];
  uint32_t len = 0;
  EXPECT_EQ(app_sign_hash(&conn, 2, hash, 32, sig, &len), 0x6985u);
  ASSERT_EQ(app_sign_hash(&conn, 5, hash, 32, sig, &len), 0u);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(app_sign_hash(&conn, 5, hash, 48, sig, &len), RC_APP_BAD_ARG);
  EXPECT_EQ(app_get_public_key(&conn, 111, sig, &len), RC_APP_RANGE);
}

TEST_F(KeySlots, KeyParametersFromTheTokenAndTheCache)
{
  card->add_key_file(5, false, 2, 0x20);
  card->add_key_file(110, true, 1, 0x08);
  uint8_t list[110 * 5];
  uint32_t count = 0;
  ASSERT_EQ(app_enum_keypairs(&conn, list, &count), 0u);
  sent();
  uint32_t family = 0, code = 0, usage = 0;
  int32_t size = 0;
  ASSERT_EQ(app_get_key_params(&conn, 5, &family, &code, &usage, &size), 0u);
  EXPECT_EQ(family, 0x21u);
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(usage, 0x20u);
  EXPECT_TRUE(sent().empty()) << "slot 5 comes from the cache after listing";
  ASSERT_EQ(app_get_key_params(&conn, 110, &family, &code, &usage, &size), 0u);
  EXPECT_EQ(family, 0x23u);
  EXPECT_EQ(size, 0x100);
  EXPECT_FALSE(sent().empty()) << "slot 110 is never cached";
}

TEST_F(KeySlots, KeyAgreementOnTheToken)
{
  login();
  card->add_key_file(0, true, 1, 0x28);
  auto peer = cardsim::GostKey::generate(true, 1);
  ASSERT_NE(peer, nullptr);
  const Bytes ukm = hex("11 22 33 44 55 66 77 88");
  Bytes data = peer->public_key();
  data.insert(data.end(), ukm.begin(), ukm.end());
  uint8_t secret[256];
  uint32_t len = 0;
  ASSERT_EQ(app_get_shared_secret(&conn, 0, data.data(), 72, secret, &len), 0u);
  auto expected = peer->derive(card->key_of(0)->public_key(), ukm);
  ASSERT_TRUE(expected);
  EXPECT_EQ(to_hex(Bytes(secret, secret + len)), to_hex(*expected)) << "the peer computes the same secret";
  auto log = sent();
  EXPECT_NE(std::find(log.begin(), log.end(), "80 50 01 08 48 " + to_hex(data)), log.end());
  EXPECT_EQ(app_get_shared_secret(&conn, 111, data.data(), 72, secret, &len), RC_APP_RANGE);
}

TEST_F(KeySlots, ListingStopsAfter110Keys)
{
  for (int slot = 0; slot <= 110; ++slot)
    card->add_key_file(slot);
  uint8_t list[110 * 5];
  uint32_t count = 0;
  ASSERT_EQ(app_enum_keypairs(&conn, list, &count), 0u);
  EXPECT_EQ(count, 110u);
  EXPECT_EQ(list[109 * 5], 109);
}

class DataFiles : public TokenTest {
protected:
  // A data file put straight onto the token.
  void put_file(int number, const Bytes& contents)
  {
    auto f = std::make_unique<cardsim::File>();
    f->fid = static_cast<uint16_t>(0xD100 | number);
    f->sa = hex("05 FF 05 05 05 FF");
    f->lcs.reset();
    f->size = static_cast<uint16_t>(contents.size());
    f->content = contents;
    card->object_df()->add(std::move(f));
  }
};

TEST_F(DataFiles, FileTwoHundredFiftyFiveIsNeverCached)
{
  put_file(255, hex("FF EE"));
  uint8_t list[255 * 5];
  uint32_t count = 255;
  ASSERT_EQ(app_enum_data_files(&conn, list, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0], 255);
  sent();
  for (int i = 0; i < 2; ++i) {
    uint8_t* read = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(app_read_data_file(&conn, 255, &read, &len), 0u);
    EXPECT_EQ(Bytes(read, read + len), hex("FF EE"));
    free(read);
    EXPECT_FALSE(sent().empty()) << "read " << i << " goes to the token";
  }
}

TEST_F(DataFiles, NoFreeNumberLeft)
{
  login();
  for (int number = 1; number <= 255; ++number)
    put_file(number, hex("01"));
  uint64_t number = 0;
  EXPECT_EQ(app_create_data_file(&conn, hex("02").data(), 1, &number), RC_APP_RANGE);
  EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(DataFiles, SixHundredBytesWrittenAndReadInPieces)
{
  login();
  Bytes contents(600);
  for (size_t i = 0; i < contents.size(); ++i)
    contents[i] = static_cast<uint8_t>(i * 7);
  uint64_t number = 0;
  ASSERT_EQ(app_create_data_file(&conn, contents.data(), 600, &number), 0u);
  EXPECT_EQ(number, 1u);
  auto log = sent();
  std::vector<std::string> updates;
  for (const auto& c : log)
    if (c.rfind("00 D6", 0) == 0)
      updates.push_back(c.substr(0, 14));
  EXPECT_EQ(updates, (std::vector<std::string>{"00 D6 00 00 FF", "00 D6 00 FF FF", "00 D6 01 FE 5A"}));

  // After a logout the cache is empty, so the read goes to the token.
  ASSERT_EQ(app_forget_pin(&conn), 0u);
  sent();
  uint8_t* read = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(app_read_data_file(&conn, 1, &read, &len), 0u);
  ASSERT_EQ(len, 600u);
  EXPECT_EQ(Bytes(read, read + len), contents);
  free(read);
  std::vector<std::string> reads;
  for (const auto& c : sent())
    if (c.rfind("00 B0", 0) == 0)
      reads.push_back(c);
  EXPECT_EQ(reads, (std::vector<std::string>{"00 B0 00 00 FF", "00 B0 00 FF FF", "00 B0 01 FE 5A"}));

  // Now cached: no command at all.
  ASSERT_EQ(app_read_data_file(&conn, 1, &read, &len), 0u);
  free(read);
  EXPECT_TRUE(sent().empty());
}

TEST_F(DataFiles, RewriteInPlaceOrRecreate)
{
  login();
  Bytes forty(40, 0x40), forty_one(41, 0x41);
  uint64_t number = 0;
  ASSERT_EQ(app_create_data_file(&conn, forty.data(), 40, &number), 0u);
  sent();
  ASSERT_EQ(app_write_data_file(&conn, number, forty.data(), 40), 0u);
  auto log = sent();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& c) { return c.rfind("00 E4", 0) == 0; }), 0);
  ASSERT_EQ(app_write_data_file(&conn, number, forty_one.data(), 41), 0u);
  log = sent();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& c) { return c.rfind("00 E4", 0) == 0; }), 1);
  EXPECT_EQ(card->find({0xBF11, 0xD101})->content, forty_one);
}

TEST_F(DataFiles, CreationTakesTheLowestFreeNumber)
{
  login();
  uint64_t number = 0;
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(app_create_data_file(&conn, hex("01").data(), 1, &number), 0u);
  ASSERT_EQ(app_remove_data_file(&conn, 3), 0u);
  EXPECT_EQ(app_remove_data_file(&conn, 3), 0u) << "a missing file counts as removed";
  ASSERT_EQ(app_create_data_file(&conn, hex("02").data(), 1, &number), 0u);
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(app_remove_data_file(&conn, 0), RC_APP_BAD_ARG);
  EXPECT_EQ(app_read_data_file(&conn, 256, nullptr, nullptr), RC_APP_RANGE);
}

TEST_F(DataFiles, ListingFillsTheCache)
{
  login();
  uint64_t number = 0;
  ASSERT_EQ(app_create_data_file(&conn, hex("11 22 33").data(), 3, &number), 0u);
  ASSERT_EQ(app_set_key_info(&conn, 4, hex("AA BB").data(), 2), 0u);
  ASSERT_EQ(app_forget_pin(&conn), 0u);
  uint8_t list[255 * 5];
  uint32_t count = 255;
  ASSERT_EQ(app_enum_data_files(&conn, list, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1] | list[2] << 8, 0xD101);
  EXPECT_EQ(list[3] | list[4] << 8, 3);
  sent();
  uint8_t* read = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(app_read_data_file(&conn, 1, &read, &len), 0u);
  free(read);
  EXPECT_TRUE(sent().empty());
}

TEST_F(DataFiles, KeyInformationRecords)
{
  login();
  Bytes record(255, 0x5C);
  ASSERT_EQ(app_set_key_info(&conn, 3, record.data(), 255), 0u);
  EXPECT_EQ(app_set_key_info(&conn, 3, record.data(), 255), RC_APP_TAKEN);
  EXPECT_EQ(app_set_key_info(&conn, 111, record.data(), 255), RC_APP_RANGE);
  EXPECT_EQ(app_set_key_info(&conn, 3, record.data(), 256), RC_APP_BAD_ARG);
  uint8_t buffer[255];
  // Reading from the token: the whole 255-byte file.
  ASSERT_EQ(app_forget_pin(&conn), 0u);
  ASSERT_EQ(app_get_key_info(&conn, 3, buffer, 255), 0u);
  EXPECT_EQ(Bytes(buffer, buffer + 255), record);
  EXPECT_EQ(app_get_key_info(&conn, 4, buffer, 255), RC_APP_NO_KEY_INFO);
  EXPECT_EQ(app_update_key_info(&conn, 4, record.data(), 10), RC_APP_NO_KEY_INFO);
  login();
  ASSERT_EQ(app_update_key_info(&conn, 3, hex("01 02").data(), 2), 0u);
  EXPECT_EQ(card->find({0xBF11, 0xC00B})->content[1], 0x02);
  ASSERT_EQ(app_remove_key_info(&conn, 3), 0u);
  EXPECT_EQ(card->find({0xBF11, 0xC00B}), nullptr);
}

TEST_F(DataFiles, CachedKeyInformationIntoASmallerBuffer)
{
  login();
  card->add_key_file(3);
  Bytes record(255, 0x3C);
  ASSERT_EQ(app_set_key_info(&conn, 3, record.data(), 255), 0u);
  uint8_t list[110 * 5];
  uint32_t count = 0;
  ASSERT_EQ(app_enum_keypairs(&conn, list, &count), 0u);
  sent();
  uint8_t buffer[100] = {};
  EXPECT_EQ(app_get_key_info(&conn, 3, buffer, 100), RC_APP_CONTENT);
  EXPECT_EQ(Bytes(buffer, buffer + 100), Bytes(100, 0x3C));
  EXPECT_TRUE(sent().empty()) << "answered from the cache";
}

TEST_F(DataFiles, RemoveAllStepsOverWhatTheTokenKeeps)
{
  login();
  uint64_t number = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(app_create_data_file(&conn, hex("01").data(), 1, &number), 0u);
  card->find({0xBF11, 0xD101})->undeletable = true;
  ASSERT_EQ(app_remove_all_data(&conn), 0u);
  ASSERT_EQ(card->object_df()->children.size(), 1u);
  EXPECT_EQ(card->object_df()->children[0]->fid, 0xD101);
}

}  // namespace
