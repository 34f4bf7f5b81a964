// pcscd ends and starts again under a process that keeps the module loaded: the token is listed and
// signs again once the service is back, without C_Finalize; while it is away nothing answers a
// success it did not have, and a slot-event wait neither spins nor names a slot no list holds.
#include <chrono>
#include <future>
#include <thread>

#include "module/tests/module_fixture.h"

extern "C" {
#include "module/src/sc_service.h"
}

namespace
{

using namespace didavo_test;
using namespace std::chrono_literals;

const char* const READER = "Sim Reader 00";

class ServiceRestart : public ModuleTest
{
protected:
  // A key pair on the token, found after a login.
  CK_OBJECT_HANDLE private_key(CK_SESSION_HANDLE h)
  {
    std::vector<CK_OBJECT_HANDLE> keys = find_class(h, CKO_PRIVATE_KEY);
    return keys.empty() ? CK_INVALID_HANDLE : keys.front();
  }
  CK_RV sign(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key)
  {
    CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
    CK_RV rv = C_SignInit(h, &m, key);
    if (rv != CKR_OK)
      return rv;
    CK_BYTE hash[32] = {1, 2, 3};
    CK_BYTE sig[64];
    CK_ULONG sig_len = sizeof sig;
    return C_Sign(h, hash, sizeof hash, sig, &sig_len);
  }
  // A new session on the token's slot, logged in, signs.
  void signs_on_new_session(CK_SLOT_ID slot)
  {
    CK_SESSION_HANDLE h = open(slot);
    ASSERT_EQ(login(h), CKR_OK);
    CK_OBJECT_HANDLE key = private_key(h);
    ASSERT_NE(key, CK_INVALID_HANDLE);
    EXPECT_EQ(sign(h, key), CKR_OK);
    EXPECT_EQ(C_CloseSession(h), CKR_OK);
  }
  CK_FLAGS token_flags(CK_SLOT_ID slot)
  {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(C_GetTokenInfo(slot, &info), CKR_OK);
    return info.flags;
  }
  static std::future<std::pair<CK_RV, CK_SLOT_ID>> wait_async()
  {
    return std::async(std::launch::async, [] {
      CK_SLOT_ID slot = 77;
      CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
      return std::make_pair(rv, slot);
    });
  }
};

TEST_F(ServiceRestart, TheTokenIsListedAndSignsAgainOnceTheServiceIsBack)
{
  token->add_key_file(3);
  one_token();
  CK_SESSION_HANDLE h = open(1);
  ASSERT_EQ(login(h), CKR_OK);
  CK_OBJECT_HANDLE key = private_key(h);
  ASSERT_EQ(sign(h, key), CKR_OK);
  const CK_FLAGS tries = token_flags(1) & 0xF000;

  pcsc_fake::stop_service();
  // Away: no token, and the session's signature fails, never succeeds.
  EXPECT_TRUE(slot_list(true).empty());
  EXPECT_NE(sign(h, key), CKR_OK);
  CK_TOKEN_INFO info;
  EXPECT_NE(C_GetTokenInfo(1, &info), CKR_OK);

  pcsc_fake::start_service();
  std::vector<CK_SLOT_ID> back = slot_list(true);
  ASSERT_EQ(back.size(), 1u) << "the token is listed at the first look after the service came back";
  signs_on_new_session(back[0]);
  EXPECT_EQ(token_flags(back[0]) & 0xF000, tries) << "no PIN try spent";
}

TEST_F(ServiceRestart, ARestartNobodyLookedAtEndsTheSessionsAndTheTokenSignsOnANewOne)
{
  token->add_key_file(3);
  one_token();
  CK_SESSION_HANDLE h = open(1);
  ASSERT_EQ(login(h), CKR_OK);
  CK_OBJECT_HANDLE key = private_key(h);
  ASSERT_EQ(sign(h, key), CKR_OK);

  pcsc_fake::stop_service();
  pcsc_fake::start_service();
  // The session's card connection belonged to the daemon that ended; the card was powered down with
  // it, so the login is gone too: the session's call fails, and never as a wrong PIN.
  CK_RV rv = sign(h, key);
  EXPECT_TRUE(rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_HANDLE_INVALID) << std::hex << rv;
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1}) << "the reader keeps its slot";
  signs_on_new_session(1);
  // Twice more, one right after the other.
  pcsc_fake::stop_service();
  pcsc_fake::start_service();
  pcsc_fake::stop_service();
  pcsc_fake::start_service();
  ASSERT_EQ(slot_list(true).size(), 1u);
  signs_on_new_session(slot_list(true).at(0));
}

TEST_F(ServiceRestart, AWaitWithoutTheServiceBlocksUntilItRunsAndNamesAListedSlot)
{
  pcsc_fake::set_service_available(false);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  CK_SLOT_ID slot = 77;
  EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
  auto waiting = wait_async();
  EXPECT_EQ(waiting.wait_for(1500ms), std::future_status::timeout) << "no answer without an event";

  pcsc_fake::add_reader(READER);
  pcsc_fake::insert_card(READER, token);
  pcsc_fake::start_service();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto [rv, reported] = waiting.get();
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{reported});
}

TEST_F(ServiceRestart, AWaitAcrossARestartReportsTheTokenBackOnAListedSlot)
{
  one_token();
  CK_SLOT_ID slot = 77;
  ASSERT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
  auto waiting = wait_async();
  pcsc_fake::stop_service();
  EXPECT_EQ(waiting.wait_for(1500ms), std::future_status::timeout) << "the service's end is no slot event";
  pcsc_fake::start_service();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto [rv, reported] = waiting.get();
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{reported});
}

TEST_F(ServiceRestart, FinalizeEndsAWaitForTheService)
{
  pcsc_fake::set_service_available(false);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  auto waiting = wait_async();
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().first, CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_FALSE(sc_service_held());
}

} // namespace
