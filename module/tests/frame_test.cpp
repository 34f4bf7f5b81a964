#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "testing/pcsc_fake/pcsc_fake.h"

extern "C" {
#include "module/src/frame.h"
#include "module/src/sc_service.h"
#include "module/src/trace.h"
}

namespace {

struct Err2RetCase {
  uint32_t code;
  CK_RV fallback;
  CK_RV expected;
};

TEST(Err2Ret, TranslatesInternalCodes)
{
  const Err2RetCase cases[] = {
      {0x0000, 0, CKR_OK},
      {0x6A82, 0, CKR_DEVICE_ERROR},                 // a status word is the token's failure
      {0x6A82, CKR_PIN_INCORRECT, CKR_PIN_INCORRECT},  // unless the caller names a default
      {0x0150, CKR_PIN_INCORRECT, CKR_BUFFER_TOO_SMALL},
      {0x90000002, CKR_PIN_INCORRECT, CKR_HOST_MEMORY},
      {0x6982, CKR_PIN_INCORRECT, CKR_USER_NOT_LOGGED_IN},
      {0x9130, 0, CKR_ARGUMENTS_BAD},
      {0x80000701, 0, CKR_DATA_INVALID},
      {0x80000A04, 0, CKR_DATA_LEN_RANGE},
      // Only codes of the standard come out; passed through, codes with bit 31 set stay 32-bit.
      {0x9100000A, 0, CKR_DEVICE_ERROR},
      {0x9100000A, 0xFFFFFFFF, 0x9100000Aull},
      {0x6A84, 0, CKR_DEVICE_MEMORY},
      {0x90000001, 0, CKR_FUNCTION_FAILED},
      {0x80000001, 0, CKR_HOST_MEMORY},
      {0x80000008, 0, CKR_SIGNATURE_INVALID},
      {0xA3A00008, 0, CKR_FUNCTION_FAILED},
      {0xD4321001, 0, CKR_FUNCTION_FAILED},
      {0x0004, 0, CKR_FUNCTION_FAILED},               // below 0x6000 but no code of the standard
      {0x92000006, CKR_PIN_INCORRECT, CKR_PIN_INCORRECT},  // PIN operations keep their default
      {0x63C2, CKR_PIN_INCORRECT, CKR_PIN_INCORRECT},
      {0x6A82, 0xFFFFFFFF, 0x6A82},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err2ret(static_cast<int32_t>(c.code), c.fallback), c.expected) << std::hex << c.code;
}

int callback_calls;
CK_RV counting_create(void** m)
{
  callback_calls++;
  *m = nullptr;
  return CKR_OK;
}
CK_RV counting_other(void*)
{
  callback_calls++;
  return CKR_OK;
}

struct Frame : ::testing::Test {
  void SetUp() override
  {
    pcsc_fake::reset();
    callback_calls = 0;
  }
  void TearDown() override
  {
    if (INIT_FLAG)
      C_Finalize(nullptr);
  }
};

TEST_F(Frame, InitialiseWithoutArgumentsTurnsLockingOn)
{
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_TRUE(is_use_mutex());
  EXPECT_NE(global_mutex, nullptr);
  EXPECT_NE(session_mutex, nullptr);
  EXPECT_NE(asn01_mutex, nullptr);
  EXPECT_EQ(mechanism_cnt, 106u);
  EXPECT_TRUE(sc_service_held());
  // Recursive: the same thread takes a mutex twice.
  EXPECT_EQ(frame_lock(global_mutex), CKR_OK);
  EXPECT_EQ(frame_lock(global_mutex), CKR_OK);
  EXPECT_EQ(frame_unlock(global_mutex), CKR_OK);
  EXPECT_EQ(frame_unlock(global_mutex), CKR_OK);
  CK_C_INITIALIZE_ARGS bad{};
  bad.pReserved = &bad;
  EXPECT_EQ(C_Initialize(&bad), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  EXPECT_EQ(C_Finalize(&bad), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(INIT_FLAG);
  EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
  EXPECT_FALSE(is_use_mutex());
  EXPECT_EQ(global_mutex, nullptr);
  EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(Frame, InitialiseArgumentChecks)
{
  struct Case {
    bool create, destroy, lock, unlock;
    CK_FLAGS flags;
    bool reserved;
    CK_RV expected;
    bool locking;
  };
  const Case cases[] = {
      {true, true, true, true, CKF_OS_LOCKING_OK, false, CKR_OK, true},
      {true, true, true, true, 0, false, CKR_CANT_LOCK, false},
      {true, false, true, true, CKF_OS_LOCKING_OK, false, CKR_ARGUMENTS_BAD, false},
      {false, false, false, true, 0, false, CKR_ARGUMENTS_BAD, false},
      {false, false, false, false, 0, true, CKR_ARGUMENTS_BAD, false},
      {false, false, false, false, 0, false, CKR_OK, false},
      {false, false, false, false, CKF_OS_LOCKING_OK, false, CKR_OK, true},
  };
  for (const auto& c : cases) {
    CK_C_INITIALIZE_ARGS args{};
    args.CreateMutex = c.create ? counting_create : nullptr;
    args.DestroyMutex = c.destroy ? counting_other : nullptr;
    args.LockMutex = c.lock ? counting_other : nullptr;
    args.UnlockMutex = c.unlock ? counting_other : nullptr;
    args.flags = c.flags;
    args.pReserved = c.reserved ? &args : nullptr;
    EXPECT_EQ(C_Initialize(&args), c.expected);
    if (c.expected == CKR_OK) {
      EXPECT_EQ(is_use_mutex(), c.locking);
      EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    } else {
      EXPECT_FALSE(INIT_FLAG);
    }
  }
  EXPECT_EQ(callback_calls, 0) << "the application's callbacks are never called";
}

TEST_F(Frame, ConcurrentInitialiseBuildsTheStateOnce)
{
  for (int round = 0; round < 20; round++) {
    constexpr int kCallers = 8;
    std::atomic<int> ready{0};
    std::vector<CK_RV> init_rv(kCallers), info_rv(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; i++) {
      callers.emplace_back([&, i] {
        ready++;
        while (ready.load() < kCallers) {
        }
        init_rv[i] = C_Initialize(nullptr);
        CK_INFO info;
        info_rv[i] = C_GetInfo(&info);  // every caller finds the module usable on return
      });
    }
    for (auto& t : callers)
      t.join();
    EXPECT_EQ(std::count(init_rv.begin(), init_rv.end(), CKR_OK), 1) << "round " << round;
    EXPECT_EQ(std::count(init_rv.begin(), init_rv.end(), CKR_CRYPTOKI_ALREADY_INITIALIZED), kCallers - 1);
    EXPECT_EQ(std::count(info_rv.begin(), info_rv.end(), CKR_OK), kCallers);
    // The winner's mutexes are the live ones: they still lock.
    EXPECT_EQ(frame_lock(session_mutex), CKR_OK);
    EXPECT_EQ(frame_unlock(session_mutex), CKR_OK);
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  }
}

TEST_F(Frame, ConcurrentFinaliseTearsDownOnce)
{
  for (int round = 0; round < 20; round++) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    std::vector<CK_RV> rv(4);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < rv.size(); i++)
      callers.emplace_back([&, i] { rv[i] = C_Finalize(nullptr); });
    for (auto& t : callers)
      t.join();
    EXPECT_EQ(std::count(rv.begin(), rv.end(), CKR_OK), 1);
    EXPECT_EQ(std::count(rv.begin(), rv.end(), CKR_CRYPTOKI_NOT_INITIALIZED), 3);
  }
}

TEST_F(Frame, NoPcscServiceStillInitialises)
{
  pcsc_fake::set_service_available(false);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_FALSE(sc_service_held());
}

TEST_F(Frame, GetInfo)
{
  CK_INFO info;
  EXPECT_EQ(C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), "ORVEX" + std::string(27, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), 32), "orvkcs11, build 96b536611090c5d2");
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.libraryVersion.major, 1);
  EXPECT_EQ(info.libraryVersion.minor, 1);
}

TEST_F(Frame, FunctionListAndUnsupportedEntries)
{
  EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
  CK_FUNCTION_LIST* list = nullptr;
  ASSERT_EQ(C_GetFunctionList(&list), CKR_OK);
  EXPECT_EQ(list->version.major, 2);
  EXPECT_EQ(list->version.minor, 40);
  // Every one of the 68 entries is set.
  auto* entries = reinterpret_cast<void**>(&list->C_Initialize);
  for (int i = 0; i < 68; ++i)
    EXPECT_NE(entries[i], nullptr) << i;
  EXPECT_EQ(reinterpret_cast<void*>(list->C_WaitForSlotEvent), entries[67]);
  // Unsupported entries answer before any check, even before initialisation.
  EXPECT_EQ(list->C_SeedRandom(0, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(list->C_GetOperationState(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(list->C_GetFunctionStatus(1), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(list->C_GetFunctionStatus(1), CKR_SESSION_HANDLE_INVALID);
  ht_put(app_table, 1, &list);
  EXPECT_EQ(list->C_CancelFunction(1), CKR_FUNCTION_NOT_PARALLEL);
  ht_remove(app_table, 1);
}

TEST(Trace, ArrayFormats)
{
  uint8_t bytes[13];
  for (int i = 0; i < 13; ++i)
    bytes[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    int count;
    std::string tail;
  };
  const Case cases[] = {
      {3, "[3] <01 02 03>\n"},
      {11, "[11] <01 02 03 04 05 06 07 08 09 0a ...>\n"},
      {13, "[13] <01 02 03 04 05 06 07 08 09 0a ... 0b 0c 0d>\n"},
      {0, "[0] <>\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    log_arr("n", "l", bytes, c.count);
    std::string line = testing::internal::GetCapturedStderr();
    ASSERT_GE(line.size(), c.tail.size());
    EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail);
    EXPECT_EQ(line.rfind("n: l # 0x", 0), 0u) << line;
  }
  testing::internal::CaptureStderr();
  log_arr("n", "l", nullptr, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "n: l # NULL[4] <>\n");
  testing::internal::CaptureStderr();
  log_str("n", "l", nullptr);
  log_flg("n", "l", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "n: l (null)\nn: l # TRUE | 00000001\n");
}

}  // namespace
