// Readers appear and go by the hundred while threads list slots, read slot and token information, open
// sessions and wait for slot events: every call answers, the storm ends in time also on a loaded
// machine, and the slots of readers that went do not pile up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module/tests/module_fixture.h"

namespace
{

using namespace didavo_test;
using namespace std::chrono_literals;

class ReaderStorm : public ModuleTest
{
protected:
  std::atomic<bool> over{false};
  std::atomic<long> calls{0};
  // Slot lists made: the storm goes on by one burst after each, as fast as the module takes them in.
  std::mutex lists_mutex;
  std::condition_variable list_made;
  long lists = 0;

  std::vector<CK_SLOT_ID> listed(bool token_present)
  {
    for (;;) {
      CK_ULONG count = 0;
      if (C_GetSlotList(token_present, nullptr, &count) != CKR_OK)
        return {};
      std::vector<CK_SLOT_ID> ids(count + 8);
      count = ids.size();
      if (C_GetSlotList(token_present, ids.data(), &count) == CKR_OK) {
        ids.resize(count);
        return ids;
      }
    }
  }
  void look_at_slots()
  {
    for (CK_SLOT_ID id : listed(false)) {
      CK_SLOT_INFO slot;
      CK_TOKEN_INFO info;
      C_GetSlotInfo(id, &slot);
      C_GetTokenInfo(id, &info);
      calls += 2;
    }
  }
  void use_a_token()
  {
    std::vector<CK_SLOT_ID> tokens = listed(true);
    if (tokens.empty())
      return;
    CK_SESSION_HANDLE h = 0;
    if (C_OpenSession(tokens[calls % tokens.size()], CKF_SERIAL_SESSION, nullptr, nullptr, &h) == CKR_OK)
      C_CloseSession(h);
    calls++;
  }
};

TEST_F(ReaderStorm, EveryCallAnswersAndTheSlotsOfGoneReadersDoNotPileUp)
{
  pcsc_fake::add_reader("Fixed Reader");
  pcsc_fake::insert_card("Fixed Reader", token);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  const CK_SLOT_ID fixed = listed(true).at(0);

  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([this] {
      while (!over)
        look_at_slots();
    });
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([this] {
      while (!over)
        use_a_token();
    });
  threads.emplace_back([this] {
    while (!over) {
      listed(false);
      std::lock_guard lock(lists_mutex);
      lists++;
      list_made.notify_all();
    }
  });
  std::atomic<long> events{0};
  std::thread waiter([&events] {
    CK_SLOT_ID slot = 0;
    while (C_WaitForSlotEvent(0, &slot, nullptr) == CKR_OK)
      events++;
  });

  // Up to 200 readers at a time, each holding the token or nothing; 4,000 comings and goings.
  const auto started = std::chrono::steady_clock::now();
  std::deque<std::string> present;
  for (int n = 0; n < 2000; ++n) {
    std::string name = "Storm Reader " + std::to_string(n);
    pcsc_fake::add_reader(name);
    if (n % 2 == 0)
      pcsc_fake::insert_card(name, token);
    present.push_back(name);
    if (present.size() > 200) {
      pcsc_fake::remove_reader(present.front());
      present.pop_front();
    }
    if (n % 50 != 49)
      continue;
    // a burst of 50 readers in and 50 out between two slot lists
    std::unique_lock lock(lists_mutex);
    const long seen = lists;
    list_made.wait(lock, [&] { return lists > seen; });
  }
  while (!present.empty()) {
    pcsc_fake::remove_reader(present.front());
    present.pop_front();
  }
  // The threads go on until a slot list shows the storm's end.
  std::vector<CK_SLOT_ID> after = listed(false);
  over = true;
  const auto took = std::chrono::steady_clock::now() - started;
  for (std::thread& t : threads)
    t.join();
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK); // ends the slot-event wait
  waiter.join();
  EXPECT_LT(took, 60s) << "the storm took " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                       << " s";
  EXPECT_EQ(after, (std::vector<CK_SLOT_ID>{fixed, 0}))
      << "only the fixed reader's slot and the software slot";
  EXPECT_GT(calls.load(), 0);
  std::printf("storm of %d s: %ld calls, %ld slot events\n",
              static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(took).count()), calls.load(),
              events.load());
}

// Each query of the service is a round trip to pcscd, slow on a loaded machine: a scan reads every
// reader's state in one query, and drops the slots of readers that went (nobody using them) at once,
// not one per pass over all readers.
TEST_F(ReaderStorm, AScanQueriesTheServiceOnceWhateverTheReadersDid)
{
  std::vector<std::string> names;
  for (int n = 0; n < 200; ++n) {
    names.push_back("Many Reader " + std::to_string(n));
    pcsc_fake::add_reader(names.back());
    if (n % 3 == 0)
      pcsc_fake::insert_card(names.back(), token);
  }
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(listed(false).size(), 201u);
  for (int n = 0; n < 200; n += 2)
    pcsc_fake::remove_reader(names[n]);
  const int before = pcsc_fake::counters().status_queries;
  EXPECT_EQ(listed(false).size(), 101u);
  EXPECT_LE(pcsc_fake::counters().status_queries - before, 2);
}

} // namespace
