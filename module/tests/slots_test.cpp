#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "module/tests/module_fixture.h"

extern "C" {
#include "module/src/mech.h"
#include "module/src/sc_bound.h"
}

namespace {

using namespace didavo_test;

std::string field(const CK_UTF8CHAR* data, size_t len)
{
  return std::string(reinterpret_cast<const char*>(data), len);
}

// A card that answers nothing useful: for readers holding a card of another kind.
struct ForeignCard : ScriptedCard {
  Bytes atr() const override { return {0x3B, 0x02, 0x14, 0x50}; }
};

TEST_F(ModuleTest, NoPcscServiceOffersTheSoftwareSlotOnly)
{
  pcsc_fake::set_service_available(false);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slot_list(false), std::vector<CK_SLOT_ID>{0});
  EXPECT_TRUE(slot_list(true).empty());
  CK_TOKEN_INFO info;
  EXPECT_EQ(C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
  CK_SLOT_INFO slot;
  ASSERT_EQ(C_GetSlotInfo(0, &slot), CKR_OK);
  EXPECT_EQ(field(slot.slotDescription, 64), std::string("pkcs11-didavo: public software-token slot") +
                                                 std::string(64 - 41, ' '));
  EXPECT_EQ(field(slot.manufacturerID, 32), "ORVEX" + std::string(27, ' '));
  EXPECT_EQ(slot.flags, 0u);
  EXPECT_EQ(slot.firmwareVersion.major, 1);
  EXPECT_EQ(slot.firmwareVersion.minor, 1);
  EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_NO_EVENT);
}

TEST_F(ModuleTest, TwoReadersTheSecondWithAToken)
{
  pcsc_fake::add_reader("Reader A");
  pcsc_fake::add_reader("Reader B");
  pcsc_fake::insert_card("Reader B", token);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 2, 0}));
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{2});
  CK_SLOT_INFO slot;
  // A reader's card comes and goes: clients that follow the removal rules look at the slot again.
  ASSERT_EQ(C_GetSlotInfo(1, &slot), CKR_OK);
  EXPECT_EQ(slot.flags, CKF_HW_SLOT | CKF_REMOVABLE_DEVICE);
  ASSERT_EQ(C_GetSlotInfo(2, &slot), CKR_OK);
  EXPECT_EQ(slot.flags, CKF_HW_SLOT | CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
  EXPECT_EQ(field(slot.manufacturerID, 32), std::string(32, ' '));
  EXPECT_EQ(C_GetSlotInfo(7, &slot), CKR_SLOT_ID_INVALID);

  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(2, &info), CKR_OK);
  EXPECT_EQ(field(info.label, 32), "Test token" + std::string(22, ' '));
  EXPECT_EQ(field(info.manufacturerID, 32), "ZidevUzuz" + std::string(23, ' '));
  EXPECT_EQ(field(info.model, 16), "VU_DER K" + std::string(8, ' '));
  EXPECT_EQ(field(info.serialNumber, 16), "VDK" + std::string(13, ' '));  // up to the first zero byte
  EXPECT_EQ(info.ulMaxSessionCount, 4u);
  EXPECT_EQ(info.ulMinPinLen, 1u);
  EXPECT_EQ(info.ulMaxPinLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(info.hardwareVersion.major, 8);
  EXPECT_EQ(info.firmwareVersion.major, 2);  // the simulated token reports 83 = 02 00
  EXPECT_EQ(info.firmwareVersion.minor, 0);
  EXPECT_EQ((info.flags >> 12) & 0xF, 10u);  // ten user PIN tries left
  EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_PRESENT);

  CK_SLOT_ID one = 0;
  CK_ULONG count = 1;
  EXPECT_EQ(C_GetSlotList(CK_FALSE, &one, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(count, 3u);
}

// A client that kept a slot id from an earlier run uses it right after C_Initialize, with no slot
// list first; a second run of the module gives the reader the same id.
TEST_F(ModuleTest, SlotIdsWorkRightAfterInitialize)
{
  pcsc_fake::add_reader("Reader A");
  pcsc_fake::add_reader("Reader B");
  pcsc_fake::insert_card("Reader B", token);
  struct Call {
    const char* what;
    std::function<CK_RV()> run;
  };
  CK_TOKEN_INFO info;
  CK_MECHANISM_INFO mech;
  CK_ULONG count = 0;
  CK_SESSION_HANDLE h = 0;
  const std::vector<Call> calls = {
      {"C_GetTokenInfo", [&] { return C_GetTokenInfo(2, &info); }},
      {"C_GetMechanismList", [&] { return C_GetMechanismList(2, nullptr, &count); }},
      {"C_GetMechanismInfo", [&] { return C_GetMechanismInfo(2, CKM_GOSTR3410, &mech); }},
      {"C_OpenSession", [&] { return C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &h); }},
      {"C_OpenSession on the software slot", [&] { return C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h); }},
      {"C_CloseAllSessions", [&] { return C_CloseAllSessions(2); }},
  };
  for (int run = 0; run < 2; ++run) {
    for (const auto& call : calls) {
      ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
      EXPECT_EQ(call.run(), CKR_OK) << call.what << ", run " << run;
      ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
  }
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(C_GetTokenInfo(2, &info), CKR_OK);
  EXPECT_EQ(field(info.label, 32), "Test token" + std::string(22, ' '));
  EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_PRESENT);  // the empty reader's slot
  EXPECT_EQ(C_GetTokenInfo(3, &info), CKR_SLOT_ID_INVALID);
  // The first slot list finds the same table.
  EXPECT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 2, 0}));
}

TEST_F(ModuleTest, AtrRecognition)
{
  struct Case {
    const char* what;
    Bytes atr;
    bool token;
  };
  Bytes exact = token->atr_value;
  Bytes other_check = exact;
  other_check.at(other_check.size() - 1) ^= 0xFF;
  Bytes other_byte = exact;
  other_byte[5] ^= 0x01;
  Bytes short_atr(exact.begin(), exact.end() - 1);
  Bytes long_atr = exact;
  long_atr.push_back(0x00);
  const Case cases[] = {
      {"the token's ATR", exact, true},
      {"another check byte", other_check, true},
      {"another historical byte", other_byte, false},
      {"17 bytes", short_atr, false},
      {"19 bytes", long_atr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_atr_match(c.atr.data(), static_cast<uint32_t>(c.atr.size())), c.token) << c.what;
    pcsc_fake::reset();
    pcsc_fake::add_reader("Sim Reader 00");
    auto card = make_token();
    card->atr_value = c.atr;
    pcsc_fake::insert_card("Sim Reader 00", card);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(slot_list(true).size(), c.token ? 1u : 0u) << c.what;
    EXPECT_EQ(slot_list(false).size(), 2u) << c.what;
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  }
}

TEST_F(ModuleTest, ForeignCardGetsASlotWithoutToken)
{
  pcsc_fake::add_reader("Reader A");
  pcsc_fake::insert_card("Reader A", std::make_shared<ForeignCard>());
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 0}));
  CK_SLOT_INFO slot;
  ASSERT_EQ(C_GetSlotInfo(1, &slot), CKR_OK);
  EXPECT_EQ(slot.flags, CKF_HW_SLOT | CKF_REMOVABLE_DEVICE);
}

TEST_F(ModuleTest, RemovalAndReinsertionKeepTheIdAndCloseTheSessions)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  ASSERT_EQ(login(h), CKR_OK);
  pcsc_fake::remove_card("Sim Reader 00");
  EXPECT_TRUE(slot_list(true).empty());
  CK_SESSION_INFO info;
  EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
  pcsc_fake::insert_card("Sim Reader 00", token);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  // A new token record: the session starts public and the token is logged out.
  CK_SESSION_HANDLE again = open(1);
  ASSERT_EQ(C_GetSessionInfo(again, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

// A thread inside a call on the token holds the token slot's lock for as long as the token takes to
// answer. Slot scans go on meanwhile: nothing of that slot changed, so the scan needs no lock. Once the
// token is pulled, the next scan replaces the slot under the lock the call held and closes its session.
TEST_F(ModuleTest, ASlotScanAnswersWhileAnotherThreadWaitsForItsToken)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  pcsc_fake::fault_at_transmit(1, pcsc_fake::silent_fault());
  auto stuck = std::async(std::launch::async, [this, h] { return login(h); });
  for (int i = 0; i < 400 && pcsc_fake::silent_exchanges() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(pcsc_fake::silent_exchanges(), 1);
  auto scan = std::async(std::launch::async, [this] {
    CK_SLOT_INFO info;
    CK_RV info_rv = C_GetSlotInfo(1, &info);
    return std::make_pair(slot_list(false), info_rv);
  });
  bool answered = scan.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  pcsc_fake::remove_card("Sim Reader 00");  // ends the waiting call either way
  ASSERT_TRUE(answered) << "the slot scan waited for the call on the token";
  auto [ids, info_rv] = scan.get();
  EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{1, 0}));
  EXPECT_EQ(info_rv, CKR_OK);
  EXPECT_NE(stuck.get(), CKR_OK);
  EXPECT_TRUE(slot_list(true).empty());
  CK_SESSION_INFO session;
  EXPECT_EQ(C_GetSessionInfo(h, &session), CKR_SESSION_HANDLE_INVALID);
  pcsc_fake::insert_card("Sim Reader 00", token);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  CK_SESSION_HANDLE again = open(1);
  EXPECT_EQ(C_GetSessionInfo(again, &session), CKR_OK);
  EXPECT_EQ(C_CloseSession(again), CKR_OK);
}

// A token put in that does not answer holds up the calls on its own slot only: the scan that finds it
// reads nothing from it, and the slot list, the slot information and the software slot answer while a
// call on the new token waits for it. Once put back and answering, the token is read.
TEST_F(ModuleTest, ANewTokenThatDoesNotAnswerHoldsUpOnlyItsOwnSlot)
{
  one_token();
  pcsc_fake::remove_card("Sim Reader 00");
  EXPECT_TRUE(slot_list(true).empty());
  pcsc_fake::fault_at_transmit(1, pcsc_fake::silent_fault());
  pcsc_fake::insert_card("Sim Reader 00", token);
  auto own = std::async(std::launch::async, [this] {
    auto ids = slot_list(true);
    CK_SESSION_HANDLE h = 0;
    return std::make_pair(ids, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
  });
  for (int i = 0; i < 400 && pcsc_fake::silent_exchanges() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
  auto others = std::async(std::launch::async, [this] {
    CK_SLOT_INFO info{};
    CK_RV info_rv = C_GetSlotInfo(1, &info);
    auto ids = slot_list(false);
    CK_SESSION_HANDLE soft = 0;
    CK_RV open_rv = C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &soft);
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    CK_BYTE abc[3] = {'a', 'b', 'c'}, digest[32];
    CK_ULONG digest_len = sizeof digest;
    CK_RV digest_rv = open_rv != CKR_OK ? open_rv : C_DigestInit(soft, &sha);
    if (digest_rv == CKR_OK)
      digest_rv = C_Digest(soft, abc, sizeof abc, digest, &digest_len);
    return std::make_tuple(info_rv, info.flags, ids, digest_rv);
  });
  bool answered = others.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  pcsc_fake::remove_card("Sim Reader 00");  // ends the wait for the silent token either way
  ASSERT_TRUE(answered) << "other slots waited for the new token";
  auto [info_rv, flags, ids, digest_rv] = others.get();
  EXPECT_EQ(info_rv, CKR_OK);
  EXPECT_EQ(flags, CKF_HW_SLOT | CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
  EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{1, 0}));
  EXPECT_EQ(digest_rv, CKR_OK);
  auto [own_ids, own_rv] = own.get();
  EXPECT_EQ(own_ids, std::vector<CK_SLOT_ID>{1});
  EXPECT_EQ(own_rv, CKR_TOKEN_NOT_PRESENT);  // the token went without answering: the reader is empty

  pcsc_fake::insert_card("Sim Reader 00", token);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
  EXPECT_EQ(field(info.label, 32), "Test token" + std::string(22, ' '));
  EXPECT_EQ(info.ulMaxSessionCount, 4u);
  CK_SESSION_HANDLE h = open(1);
  EXPECT_EQ(login(h), CKR_OK);
}

// With two readers: a new token in one that does not answer holds up no call on the token of the other.
TEST_F(ModuleTest, ANewSilentTokenInOneReaderLeavesTheOtherReadersTokenWorking)
{
  pcsc_fake::add_reader("Reader A");
  pcsc_fake::add_reader("Reader B");
  pcsc_fake::insert_card("Reader B", token);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{2});
  CK_SESSION_HANDLE known = open(2);
  pcsc_fake::insert_card("Reader A", make_token());
  ASSERT_EQ(slot_list(true), (std::vector<CK_SLOT_ID>{1, 2}));
  pcsc_fake::fault_at_transmit(1, pcsc_fake::silent_fault());
  auto stuck = std::async(std::launch::async, [] {
    CK_TOKEN_INFO info;
    return C_GetTokenInfo(1, &info);
  });
  for (int i = 0; i < 400 && pcsc_fake::silent_exchanges() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
  auto other = std::async(std::launch::async, [this, known] {
    CK_TOKEN_INFO info;
    CK_RV info_rv = C_GetTokenInfo(2, &info);
    return std::make_tuple(info_rv, login(known), slot_list(true));
  });
  bool answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  pcsc_fake::remove_card("Reader A");
  ASSERT_TRUE(answered) << "the other reader's token waited for the silent one";
  auto [info_rv, login_rv, ids] = other.get();
  EXPECT_EQ(info_rv, CKR_OK);
  EXPECT_EQ(login_rv, CKR_OK);
  EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{1, 2}));
  stuck.get();
}

// C_Finalize while a call is inside the module: calls from then on are refused, the call inside ends
// first (here when its silent token is pulled), and only then is the module torn down; it starts again.
TEST_F(ModuleTest, FinalizeWaitsForTheCallsInsideAndRefusesNewOnes)
{
  one_token();
  CK_FUNCTION_LIST_PTR fl = nullptr;
  ASSERT_EQ(C_GetFunctionList(&fl), CKR_OK);
  CK_SESSION_HANDLE h = open(1);
  pcsc_fake::fault_at_transmit(1, pcsc_fake::silent_fault());
  auto inside = std::async(std::launch::async, [fl, h] {
    return fl->C_Login(h, CKU_USER, text(USER_PIN), USER_PIN.size());
  });
  for (int i = 0; i < 400 && pcsc_fake::silent_exchanges() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);
  auto finalize = std::async(std::launch::async, [fl] { return fl->C_Finalize(nullptr); });
  CK_RV refused = CKR_OK;
  CK_ULONG count = 0;
  for (int i = 0; i < 400 && refused == CKR_OK; ++i) {
    refused = fl->C_GetSlotList(CK_FALSE, nullptr, &count);
    if (refused == CKR_OK)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool finalized_early = finalize.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  pcsc_fake::remove_card("Sim Reader 00");  // the call inside fails now
  EXPECT_EQ(refused, CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_FALSE(finalized_early) << "C_Finalize tore down the module under a call inside it";
  EXPECT_NE(inside.get(), CKR_OK);
  ASSERT_EQ(finalize.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(finalize.get(), CKR_OK);
  EXPECT_EQ(fl->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  pcsc_fake::insert_card("Sim Reader 00", token);
  ASSERT_EQ(fl->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  CK_SESSION_HANDLE again = open(1);
  EXPECT_EQ(login(again), CKR_OK);
}

TEST_F(ModuleTest, LongReaderNameIsCutTo64Bytes)
{
  const std::string name(70, 'R');
  pcsc_fake::add_reader(name);
  pcsc_fake::insert_card(name, token);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  CK_SLOT_INFO slot;
  ASSERT_EQ(C_GetSlotInfo(1, &slot), CKR_OK);
  EXPECT_EQ(field(slot.slotDescription, 64), name.substr(0, 64));
  // The rescan finds the slot again by the reader's name: same id, same token record.
  CK_SESSION_HANDLE h = open(1);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  CK_SESSION_INFO info;
  EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
  CK_TOKEN_INFO token_info;
  EXPECT_EQ(C_GetTokenInfo(1, &token_info), CKR_OK);
}

// pcscd names the slots of one reader "NAME 00 00", "NAME 00 01": with a long NAME the two names share
// their first 64 characters, which is all a slot description holds. Each reader keeps a slot of its
// own, and their going frees each record once.
TEST_F(ModuleTest, ReadersSharingTheFirst64CharactersGetASlotEach)
{
  const std::string stem(66, 'L');
  const std::string first = stem + " 00 00", second = stem + " 00 01";
  pcsc_fake::add_reader(first);
  pcsc_fake::add_reader(second);
  pcsc_fake::insert_card(second, token);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 2, 0}));
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{2});
  CK_SLOT_INFO info;
  for (CK_SLOT_ID id : {1, 2}) {
    ASSERT_EQ(C_GetSlotInfo(id, &info), CKR_OK);
    EXPECT_EQ(field(info.slotDescription, 64), stem.substr(0, 64));
  }
  CK_SESSION_HANDLE h = open(2);
  CK_TOKEN_INFO token_info;
  EXPECT_EQ(C_GetTokenInfo(2, &token_info), CKR_OK);
  EXPECT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 2, 0}));  // a rescan keeps both, ids and all
  CK_SESSION_INFO session_info;
  EXPECT_EQ(C_GetSessionInfo(h, &session_info), CKR_OK);
  pcsc_fake::change_readers_between_listing_calls({});  // both readers go while the list is read
  EXPECT_EQ(slot_list(false), std::vector<CK_SLOT_ID>{0});
  EXPECT_EQ(slot_list(false), std::vector<CK_SLOT_ID>{0});
  EXPECT_EQ(C_GetSessionInfo(h, &session_info), CKR_SESSION_HANDLE_INVALID);
}

// A reader plugged in between the sizing call and the listing call of the reader list: the list is
// sized again and the new reader gets its slot; no PC/SC code comes out as a result.
TEST_F(ModuleTest, AReaderArrivingWhileTheListIsReadGetsItsSlot)
{
  pcsc_fake::add_reader("Reader A");
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 0}));
  pcsc_fake::change_readers_between_listing_calls({"Reader B"});
  CK_ULONG count = 0;
  EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 2, 0}));
}

TEST_F(ModuleTest, SoftwareSlotSessionsCloseAtTheNextScan)
{
  one_token();
  CK_SESSION_HANDLE soft = open(0, false);
  CK_SESSION_HANDLE tok = open(1);
  CK_SESSION_INFO info;
  ASSERT_EQ(C_GetSessionInfo(soft, &info), CKR_OK);
  EXPECT_EQ(info.slotID, 0u);
  slot_list(false);
  EXPECT_EQ(C_GetSessionInfo(soft, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(C_GetSessionInfo(tok, &info), CKR_OK);
}

// The flags word from the token's answers to the retry-counter query.
TEST(TokenFlags, FromTheUserPinTries)
{
  struct Case {
    const char* answer;
    int32_t tries;  // what the token layer reads from the answer
    CK_FLAGS set;
    CK_FLAGS clear;
  };
  const CK_FLAGS base = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  const Case cases[] = {
      {"9000", 10, base | 0xA000, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED},
      {"63C3", 3, base | 0x3000 | CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED},
      {"63C1", 1, base | 0x1000 | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED},
      {"6983", 0, base | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED, 0xF000 | CKF_USER_PIN_FINAL_TRY},
  };
  for (const auto& c : cases) {
    CK_FLAGS flags = token_flags(1, 1, c.tries, 10);
    EXPECT_EQ(flags & c.set, c.set) << c.answer;
    EXPECT_EQ(flags & c.clear, 0u) << c.answer;
    EXPECT_EQ(flags >> 32, 0u) << c.answer;
  }
  // The SO count sits in bits 28..31 and never spills into the upper half.
  CK_FLAGS so = token_flags(1, 1, 10, 8);
  EXPECT_EQ(so >> 28, 8u);
  EXPECT_EQ(so & CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_COUNT_LOW);
  CK_FLAGS unread = token_flags(0, 0, 10, 10);
  EXPECT_EQ(unread & (CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED), CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED);
  EXPECT_EQ(unread & CKF_TOKEN_INITIALIZED, 0u);
}

// The same through the token: wrong PINs move the counter the token reports.
TEST_F(ModuleTest, TokenInfoFollowsWrongPins)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  struct Step {
    int wrong_tries;
    CK_ULONG count;
    CK_FLAGS set;
  };
  const Step steps[] = {{0, 10, 0}, {7, 3, CKF_USER_PIN_COUNT_LOW}, {2, 1, CKF_USER_PIN_FINAL_TRY},
                        {1, 0, CKF_USER_PIN_LOCKED}};
  const std::string wrong = "00000000";
  for (const auto& s : steps) {
    for (int i = 0; i < s.wrong_tries; ++i)
      EXPECT_EQ(C_Login(h, CKU_USER, text(wrong), wrong.size()), CKR_PIN_INCORRECT);
    CK_TOKEN_INFO info;
    ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ((info.flags >> 12) & 0xF, s.count);
    EXPECT_EQ(info.flags & s.set, s.set);
    EXPECT_EQ(info.flags >> 32, 0u);
  }
  // A blocked PIN is still answered with CKR_PIN_INCORRECT.
  EXPECT_EQ(login(h), CKR_PIN_INCORRECT);
}

// A token that stops answering held the module call, the slot's lock and the process that asked for
// good: past the card's time limit the call answers CKR_DEVICE_ERROR (never a wrong PIN, which would
// cost a try), later calls on the token answer so at once, and once the token is pulled its slot empties.
TEST_F(ModuleTest, ATokenThatStopsAnsweringAnswersADeviceErrorWithinTheTimeLimit)
{
  sc_set_time_limit(300);
  one_token();
  CK_SESSION_HANDLE h = open(1);
  pcsc_fake::fault_at_transmit(1, pcsc_fake::silent_fault());
  auto first = std::async(std::launch::async, [this, h] { return login(h); });
  if (first.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    pcsc_fake::remove_card("Sim Reader 00");
    FAIL() << "the login still waits for the token after 20 s";
  }
  EXPECT_EQ(first.get(), CKR_DEVICE_ERROR);
  auto second = std::async(std::launch::async, [this, h] { return login(h); });
  if (second.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    pcsc_fake::remove_card("Sim Reader 00");
    FAIL() << "a second login waits for the silent token";
  }
  EXPECT_EQ(second.get(), CKR_DEVICE_ERROR);
  EXPECT_EQ(pcsc_fake::silent_exchanges(), 1);

  pcsc_fake::remove_card("Sim Reader 00");
  for (int i = 0; i < 400 && sc_reader_silent("Sim Reader 00"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sc_reader_silent("Sim Reader 00"));
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{});
  sc_set_time_limit(0);
}

TEST_F(ModuleTest, MechanismListAndInfo)
{
  one_token();
  // Each mechanism once: the table's repeated rows and its end row that serves nothing are not listed.
  CK_ULONG count = 0;
  ASSERT_EQ(C_GetMechanismList(0, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 100u);
  std::vector<CK_MECHANISM_TYPE> list(99);
  count = 99;
  EXPECT_EQ(C_GetMechanismList(1, list.data(), &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 100u);
  list.resize(100);
  ASSERT_EQ(C_GetMechanismList(1, list.data(), &count), CKR_OK);
  EXPECT_EQ(list.front(), CKM_PKCS5_PBKD2);
  EXPECT_EQ(list.back(), CKM_SHA512_RSA_PKCS);
  std::vector<CK_MECHANISM_TYPE> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a mechanism listed twice";
  for (CK_MECHANISM_TYPE m : list) {
    CK_MECHANISM_INFO each;
    ASSERT_EQ(C_GetMechanismInfo(1, m, &each), CKR_OK) << std::hex << m;
    EXPECT_NE(each.flags, 0u) << std::hex << m;
  }
  CK_MECHANISM_INFO end_row;
  EXPECT_EQ(C_GetMechanismInfo(1, 0xFFFFFFFF, &end_row), CKR_MECHANISM_INVALID);
  EXPECT_EQ(C_GetMechanismList(9, list.data(), &count), CKR_SLOT_ID_INVALID);
  CK_MECHANISM_INFO info;
  ASSERT_EQ(C_GetMechanismInfo(1, CKM_RSA_PKCS, &info), CKR_OK);
  EXPECT_EQ(info.ulMinKeySize, 512u);
  EXPECT_EQ(info.ulMaxKeySize, 2048u);
  EXPECT_EQ(info.flags, CKF_VERIFY);
  ASSERT_EQ(C_GetMechanismInfo(0, 0xD4321006, &info), CKR_OK);
  EXPECT_EQ(info.flags, 0x1u | CKF_SIGN | CKF_VERIFY);
  EXPECT_EQ(C_GetMechanismInfo(0, 0x2B0 /* SHA3-256 */, &info), CKR_MECHANISM_INVALID);
}

TEST(MechanismMappings, EdgeCases)
{
  EXPECT_EQ(alg2lib(CKM_RSA_PKCS, 96), 0u);
  EXPECT_EQ(alg2lib(CKM_RSA_PKCS, 192), 25u);
  EXPECT_EQ(alg2lib(CKM_AES_ECB, 0), 10u);
  EXPECT_EQ(alg2lib(CKM_AES_CBC, 32), 11u);
  EXPECT_EQ(alg2lib(0xD4321013, 0), 5u);
  EXPECT_EQ(alg2lib(0xA3A00061, 0), 7u);
  EXPECT_EQ(mode2lib(0xA3A0003B), 4u);
  EXPECT_EQ(mode2lib(CKM_SHA256), 0u);
  const uint8_t z[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
  const uint8_t cp_b[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x02};
  const uint8_t cp_hash[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};
  EXPECT_EQ(cprm2lib(0x1223, nullptr, 0), 8u);
  EXPECT_EQ(cprm2lib(0x1223, z, sizeof z), 8u);
  EXPECT_EQ(cprm2lib(0x1223, z, 10), 0u);
  EXPECT_EQ(cprm2lib(0xA3A00041, cp_b, sizeof cp_b), 4u);
  EXPECT_EQ(cprm2lib(0x1211, cp_hash, sizeof cp_hash), 7u);
  EXPECT_EQ(cprm2lib(0xD4321014, z, 3), 38u);
  EXPECT_EQ(cprm2lib(CKM_SHA256, nullptr, 0), 0u);
  EXPECT_EQ(type2lib(0x1082, 24), 7);
  EXPECT_EQ(type2lib(0x1082, 32), 8);
  EXPECT_EQ(type2lib(0xD4321009, 0), 4);
  EXPECT_EQ(type2lib(CKM_SHA256, 0), -1);
  const uint8_t* oid = nullptr;
  CK_ULONG len = 0;
  bool big = false;
  EXPECT_EQ(dev2params(4, &oid, &len, &big), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(dev2params(-3, &oid, &len, &big), CKR_KEY_TYPE_INCONSISTENT);
  ASSERT_EQ(dev2params(1, &oid, &len, &big), CKR_OK);
  EXPECT_EQ(Bytes(oid, oid + len), hex("06 07 2A 85 03 02 02 23 02"));  // CryptoPro B, as code 0
  ASSERT_EQ(dev2params(10, &oid, &len, &big), CKR_OK);
  EXPECT_TRUE(big);
  EXPECT_EQ(len, 11u);
  EXPECT_TRUE(is_key_size(0xA3A00022, 64));
  EXPECT_FALSE(is_key_size(0xA3A00021, 64));
  EXPECT_TRUE(is_key_cons(CKM_SHA256_HMAC, CKK_GENERIC_SECRET));
  EXPECT_FALSE(is_key_cons(CKM_SHA256_HMAC, CKK_SHA_1_HMAC));
  EXPECT_TRUE(is_key_cons(0xD4321006, 0xD4321003));
  EXPECT_EQ(mech_check(CKM_GOSTR3410, CKF_SIGN), CKR_OK);
  EXPECT_EQ(mech_check(CKM_ECDSA, CKF_SIGN), CKR_MECHANISM_INVALID);
}

}  // namespace
