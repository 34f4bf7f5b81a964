// Sessions closed by one thread while others call on them. Every call that races a close either runs
// on a session that stays alive until it returns or answers CKR_SESSION_HANDLE_INVALID; under the
// sanitizer build a use of a freed session record ends the test.
//
// The windows in which such a use can happen are a few instructions long: they follow the release of
// a lock. To meet them within seconds, the calling threads of this test pause right after every mutex
// they release (this program's pthread_mutex_unlock stands in front of the C library's), while the
// threads that open and close sessions run at full speed.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "module/tests/module_fixture.h"

namespace {

thread_local bool pause_after_unlock = false;

}  // namespace

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex)
{
  using unlock_fn = int (*)(pthread_mutex_t*);
  static std::atomic<unlock_fn> real{nullptr};
  unlock_fn fn = real.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<unlock_fn>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
    real.store(fn, std::memory_order_release);
  }
  int rc = fn(mutex);
  if (pause_after_unlock)
    usleep(20);
  return rc;
}

namespace {

using namespace didavo_test;
using Clock = std::chrono::steady_clock;

constexpr int OPENERS = 3;
constexpr int CALLERS = 5;
constexpr auto RUN_TIME = std::chrono::seconds(6);

// What a call may answer when its session is open, closing or closed.
const std::set<CK_RV> EXPECTED = {CKR_OK,
                                  CKR_SESSION_HANDLE_INVALID,
                                  CKR_OPERATION_ACTIVE,
                                  CKR_OPERATION_NOT_INITIALIZED,
                                  CKR_USER_NOT_LOGGED_IN,
                                  CKR_TOKEN_NOT_PRESENT,
                                  CKR_BUFFER_TOO_SMALL};

struct Unexpected {
  std::mutex lock;
  std::set<CK_RV> seen;
  void check(CK_RV rv)
  {
    if (EXPECTED.count(rv) == 0) {
      std::lock_guard<std::mutex> guard(lock);
      seen.insert(rv);
    }
  }
};

// One call on the session, picked by the round.
void call_on(CK_SESSION_HANDLE h, unsigned round, Unexpected& unexpected)
{
  switch (round % 5) {
  case 0: {
    CK_MECHANISM gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE t = {CKA_TOKEN, &no, 1};
    CK_OBJECT_HANDLE key = 0;
    unexpected.check(C_GenerateKey(h, &gen, &t, 1, &key));
    break;
  }
  case 1:
    unexpected.check(C_FindObjectsInit(h, nullptr, 0));
    unexpected.check(C_FindObjectsFinal(h));
    break;
  case 2: {
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    unexpected.check(C_DigestInit(h, &sha));
    uint8_t data[3] = {'a', 'b', 'c'}, out[32];
    CK_ULONG n = sizeof out;
    unexpected.check(C_Digest(h, data, sizeof data, out, &n));
    break;
  }
  case 3: {
    CK_SESSION_INFO info;
    unexpected.check(C_GetSessionInfo(h, &info));
    break;
  }
  default: {
    CK_BYTE label[] = "x";
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label, 1}};
    CK_OBJECT_HANDLE o = 0;
    CK_RV rv = C_CreateObject(h, t, 2, &o);
    unexpected.check(rv);
    if (rv == CKR_OK)
      unexpected.check(C_DestroyObject(h, o));
    break;
  }
  }
}

TEST_F(ModuleTest, CallsRacingACloseUseNoFreedSession)
{
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);  // locking on, as the core library initialises it
  ASSERT_EQ(slot_list(false), std::vector<CK_SLOT_ID>{0});
  std::atomic<CK_SESSION_HANDLE> newest{0};
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> opened{0}, calls{0};
  Unexpected unexpected;
  std::vector<std::thread> threads;
  for (int i = 0; i < OPENERS; i++) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        CK_SESSION_HANDLE h = 0;
        CK_RV rv = C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
        unexpected.check(rv);
        if (rv != CKR_OK)
          continue;
        newest.store(h);
        opened++;
        std::this_thread::yield();
        unexpected.check(C_CloseSession(h));
      }
    });
  }
  for (int i = 0; i < CALLERS; i++) {
    threads.emplace_back([&, i] {
      pause_after_unlock = true;
      for (unsigned round = static_cast<unsigned>(i); !stop.load(); round++) {
        call_on(newest.load(), round, unexpected);
        calls++;
      }
    });
  }
  std::this_thread::sleep_for(RUN_TIME);
  stop = true;
  for (std::thread& t : threads)
    t.join();
  EXPECT_GT(opened.load(), 0u);
  EXPECT_GT(calls.load(), 0u);
  std::vector<CK_RV> seen(unexpected.seen.begin(), unexpected.seen.end());
  EXPECT_TRUE(seen.empty()) << "first unexpected result: 0x" << std::hex << (seen.empty() ? 0 : seen[0]);
}

}  // namespace
