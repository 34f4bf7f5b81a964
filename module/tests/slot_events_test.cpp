// C_WaitForSlotEvent while a card keeps coming and going: a change made between two calls is reported
// by the next one, a reader caught while it powers a card up is still watched, and a waiting client
// that takes its time between calls sees every change of a fast swapping card.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "module/tests/module_fixture.h"

namespace {

using namespace didavo_test;
using namespace std::chrono_literals;

const char* const READER = "Sim Reader 00";

class SlotEvents : public ModuleTest {
protected:
  // A blocking wait started now; its result and slot come with the future.
  static std::future<std::pair<CK_RV, CK_SLOT_ID>> wait_async()
  {
    return std::async(std::launch::async, [] {
      CK_SLOT_ID slot = 77;
      CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
      return std::make_pair(rv, slot);
    });
  }
  // The wait's result within 5 s; a wait that goes on is ended by finalising the module, so that a
  // failing test ends too.
  static std::pair<CK_RV, CK_SLOT_ID> result_of(std::future<std::pair<CK_RV, CK_SLOT_ID>>& waiting)
  {
    if (waiting.wait_for(5s) == std::future_status::ready)
      return waiting.get();
    C_Finalize(nullptr);
    waiting.wait();
    return {CKR_FUNCTION_FAILED, 0};
  }
  static CK_RV poll(CK_SLOT_ID* slot)
  {
    *slot = 77;
    return C_WaitForSlotEvent(CKF_DONT_BLOCK, slot, nullptr);
  }
};

TEST_F(SlotEvents, ChangesBetweenCallsAreReportedByTheNextCall)
{
  one_token();
  CK_SLOT_ID slot = 77;
  EXPECT_EQ(poll(&slot), CKR_NO_EVENT) << "nothing moved since initialisation";

  pcsc_fake::remove_card(READER);
  ASSERT_EQ(poll(&slot), CKR_OK) << "the removal made while no call ran";
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(poll(&slot), CKR_NO_EVENT) << "reported once";
  EXPECT_TRUE(slot_list(true).empty());

  // Put back, pulled and put back again between two calls: the token is where it was, yet it moved.
  pcsc_fake::insert_card(READER, token);
  pcsc_fake::remove_card(READER);
  pcsc_fake::insert_card(READER, token);
  auto waiting = wait_async();
  ASSERT_EQ(result_of(waiting), std::make_pair(CKR_OK, CK_SLOT_ID{1}));
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  EXPECT_EQ(poll(&slot), CKR_NO_EVENT);
}

TEST_F(SlotEvents, AReaderCaughtWhilePoweringACardUpIsStillWatched)
{
  pcsc_fake::add_reader(READER);
  pcsc_fake::insert_card(READER, token);
  pcsc_fake::set_unsettled(READER, true);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 0}));
  CK_SLOT_ID slot = 77;
  ASSERT_EQ(poll(&slot), CKR_NO_EVENT);  // the wait's first look: the reader has no ATR yet

  auto waiting = wait_async();
  pcsc_fake::set_unsettled(READER, false);  // the token answers its reset
  ASSERT_EQ(result_of(waiting), std::make_pair(CKR_OK, CK_SLOT_ID{1}));
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});

  pcsc_fake::set_unsettled(READER, true);  // power-up again in the middle of a wait ...
  waiting = wait_async();
  ASSERT_EQ(result_of(waiting).first, CKR_OK);
  waiting = wait_async();
  pcsc_fake::remove_card(READER);  // ... and the card taken out before it answered
  ASSERT_EQ(result_of(waiting), std::make_pair(CKR_OK, CK_SLOT_ID{1}));
}

TEST_F(SlotEvents, AWaiterThatTakesItsTimeSeesEveryChangeOfAFastSwappingCard)
{
  one_token();
  std::mutex m;
  std::condition_variable reported;
  int events = 0;
  std::chrono::steady_clock::time_point last_report{};
  CK_RV ended = CKR_OK;
  // The client looks at its slots after each event before it waits again, as NSS does.
  std::thread waiter([&] {
    for (;;) {
      CK_SLOT_ID slot = 77;
      CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
      if (rv != CKR_OK) {
        ended = rv;
        return;
      }
      {
        std::lock_guard lock(m);
        ++events;
        last_report = std::chrono::steady_clock::now();
      }
      reported.notify_all();
      CK_ULONG count = 0;
      C_GetSlotList(CK_TRUE, nullptr, &count);
      std::this_thread::sleep_for(30ms);
    }
  });
  const int changes = 60;
  int missed = 0;
  for (int i = 0; i < changes && missed < 3; ++i) {
    auto made = std::chrono::steady_clock::now();
    if (i % 2 == 0)
      pcsc_fake::remove_card(READER);
    else
      pcsc_fake::insert_card(READER, token);
    std::unique_lock lock(m);
    if (!reported.wait_for(lock, 3s, [&] { return last_report >= made; }))
      ++missed;
    lock.unlock();
    // The next change comes at once, while the waiter still looks at its slots, or during its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 7 % 50));
  }
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  waiter.join();
  EXPECT_EQ(missed, 0) << "changes without a report after them, of " << changes << "; events " << events;
  EXPECT_EQ(ended, CKR_CRYPTOKI_NOT_INITIALIZED) << "only the finalisation ends the waits";
}

}  // namespace
