/*
 * Drives the module through its C_ functions against a simulated reader and card, and checks how
 * session handles, session limits, login state and slot events behave. Slot 1 is the token's
 * reader and slot 0 the software slot, which is listed even with no reader present. A test either
 * calls one_token() or sets up its own reader and card around C_Initialize, then opens sessions on
 * a slot and checks both the return code and the state left behind. Login belongs to the token, so
 * its sessions share one state. Threaded tests put the call that may block on a second thread and
 * wait for it with a time limit.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <openssl/sha.h>

#include "module/tests/module_fixture.h"

namespace {

using namespace didavo_test;

// Handles rise by one for each session opened: 2, 3, 4, then 5 after 4 is closed, and 6 and 7
// after 3 is closed. The exact numbers matter, because reusing a closed number would let a late
// call reach somebody else's session.
TEST_F(ModuleTest, SessionHandles)
{
  one_token();
  EXPECT_EQ(open(1), 2u);
  EXPECT_EQ(open(1), 3u);
  EXPECT_EQ(open(1), 4u);
  ASSERT_EQ(C_CloseSession(4), CKR_OK);
  EXPECT_EQ(open(1), 5u);  // a closed handle is never given out again
  ASSERT_EQ(C_CloseSession(3), CKR_OK);
  EXPECT_EQ(open(1), 6u);
  EXPECT_EQ(open(1), 7u);
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SESSION_COUNT);  // 2, 5, 6, 7
  EXPECT_EQ(C_CloseSession(3), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(C_CloseSession(4), CKR_SESSION_HANDLE_INVALID);
  // The next handle is 8: the open refused above used up no number, and closing all sessions does
  // not restart the count.
  ASSERT_EQ(C_CloseAllSessions(1), CKR_OK);
  EXPECT_EQ(open(1), 8u);
  // A new initialisation goes on counting: handle 8 of before names no new session.
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  slot_list(false);
  // Both slots draw from one count: slot 1 had 8 before the restart, so slot 0 gets 9.
  EXPECT_EQ(open(0), 9u);
}

// The core library's slot-list recovery finalises and initialises the module while other code keeps
// session handles: a kept handle must not reach a session opened after.
TEST_F(ModuleTest, AHandleKeptAcrossReinitialisationNamesNoNewSession)
{
  one_token();
  const CK_SESSION_HANDLE kept = open(1);
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  const CK_SESSION_HANDLE fresh = open(1);
  EXPECT_NE(fresh, kept);
  // The new session is logged in before the kept handle is tried. Had C_Logout or C_CloseSession
  // reached it through the old handle, the state check at the end would find it public or gone.
  ASSERT_EQ(login(fresh), CKR_OK);
  EXPECT_EQ(C_Logout(kept), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(C_CloseSession(kept), CKR_SESSION_HANDLE_INVALID);
  CK_SESSION_INFO info{};
  ASSERT_EQ(C_GetSessionInfo(fresh, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
}

// The expected digest comes from OpenSSL's one-shot call, not from the module's digest functions.
Bytes sha256_of(const std::string& text)
{
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

// A digest in three steps: init, one update, final; any failure is returned.
CK_RV digest_in_steps(CK_SESSION_HANDLE h, const std::string& text, Bytes& out)
{
  CK_MECHANISM mech{CKM_SHA256, nullptr, 0};
  CK_RV rv = C_DigestInit(h, &mech);
  // The const_cast is needed because the PKCS#11 prototype takes a pointer to non-const data, even
  // for input.
  if (rv == CKR_OK)
    rv = C_DigestUpdate(h, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(text.data())), text.size());
  // 64 bytes are more than the 32 of a SHA-256 digest, so the final step has to report the true
  // length in len. The buffer is then cut to that length, or emptied on failure, so that a failed
  // digest cannot equal a real one.
  out.assign(64, 0);
  CK_ULONG len = out.size();
  if (rv == CKR_OK)
    rv = C_DigestFinal(h, out.data(), &len);
  out.resize(rv == CKR_OK ? len : 0);
  return rv;
}

TEST_F(ModuleTest, StaleHandleAfterSlotScanReachesNoOtherSession)
{
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  slot_list(false);
  CK_SESSION_HANDLE a = open(0);
  CK_MECHANISM mech{CKM_SHA256, nullptr, 0};
  // The digest is left running on purpose, so that the scan closes a session with an operation in
  // progress.
  ASSERT_EQ(C_DigestInit(a, &mech), CKR_OK);
  // Another caller scans the slots, which closes the software slot's sessions, and opens its own.
  slot_list(false);
  CK_SESSION_HANDLE b = open(0);
  EXPECT_NE(a, b);
  // The second session has a digest running as well. If the update through the stale handle landed
  // here, the result would be the hash of "evilabc" and not of "abc", and the last comparison
  // would fail.
  ASSERT_EQ(C_DigestInit(b, &mech), CKR_OK);
  CK_BYTE evil[] = {'e', 'v', 'i', 'l'};
  EXPECT_EQ(C_DigestUpdate(a, evil, sizeof evil), CKR_SESSION_HANDLE_INVALID);
  CK_BYTE abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(C_DigestUpdate(b, abc, sizeof abc), CKR_OK);
  Bytes out(32);
  CK_ULONG len = out.size();
  ASSERT_EQ(C_DigestFinal(b, out.data(), &len), CKR_OK);
  EXPECT_EQ(out, sha256_of("abc"));
}

TEST_F(ModuleTest, HashingThreadsAndAScanningThreadNeverMixDigests)
{
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  slot_list(false);
  constexpr int kDigestsPerThread = 600;
  std::atomic<bool> hashing{true};
  std::atomic<int> wrong{0}, unexpected{0}, done_digests{0};
  auto hasher = [&](int id) {
    CK_SESSION_HANDLE h = 0;
    for (int i = 0; i < kDigestsPerThread; i++) {
      const std::string text = "thread " + std::to_string(id) + " message " + std::to_string(i);
      Bytes out;
      // Starting from the invalid-handle code makes the first attempt open a session. The same
      // code returned by a digest step means that the scanner closed the session, so the next
      // attempt opens another. A failed open leaves rv as it was, and the loop tries again.
      CK_RV rv = CKR_SESSION_HANDLE_INVALID;
      for (int attempt = 0; attempt < 100 && rv != CKR_OK; attempt++) {
        if (rv == CKR_SESSION_HANDLE_INVALID &&
            C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK)
          continue;
        rv = digest_in_steps(h, text, out);
        if (rv != CKR_OK && rv != CKR_SESSION_HANDLE_INVALID)
          unexpected++;
      }
      // Only a digest reported as successful is compared: losing a session to a scan is expected
      // here, a wrong hash is not.
      if (rv == CKR_OK && out != sha256_of(text))
        wrong++;
      done_digests++;
    }
  };
  std::thread scanner([&] {
    while (hashing) {
      CK_ULONG count = 0;
      C_GetSlotList(CK_FALSE, nullptr, &count);
    }
  });
  std::vector<std::thread> hashers;
  for (int id = 0; id < 6; id++)
    hashers.emplace_back(hasher, id);
  // The hashers are joined first, so that scans go on as long as digests are being made. The
  // scanner is joined before the function returns because it reads the flag by reference.
  for (auto& t : hashers)
    t.join();
  hashing = false;
  scanner.join();
  EXPECT_EQ(done_digests.load(), 6 * kDigestsPerThread);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(ModuleTest, SessionLimitsAndArguments)
{
  one_token();
  for (int i = 0; i < 4; ++i)
    open(1);
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SESSION_COUNT);
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
  // Both counts are 4 because open() asks for a read-write session unless told otherwise.
  EXPECT_EQ(info.ulSessionCount, 4u);
  EXPECT_EQ(info.ulRwSessionCount, 4u);
  for (int i = 0; i < 6; ++i)  // the software slot has no limit
    EXPECT_NE(open(0, false), 0u);
  // The token is already full here, yet the answer is not CKR_SESSION_COUNT: the missing serial
  // flag, and on the next line the null handle pointer, are refused before the limit is looked at.
  EXPECT_EQ(C_OpenSession(1, CKF_RW_SESSION, nullptr, nullptr, &h), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  EXPECT_EQ(C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_OpenSession(9, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID);
  ASSERT_EQ(C_CloseAllSessions(1), CKR_OK);
  ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
  EXPECT_EQ(info.ulSessionCount, 0u);
}

TEST_F(ModuleTest, TokenWithoutTheApplicationIsNotRecognised)
{
  // The blank card replaces the fixture's token before it is inserted; release() hands its
  // ownership to the shared pointer.
  token = std::shared_ptr<cardsim::VuderCard>(cardsim::VuderCard::blank().release());
  pcsc_fake::add_reader("Sim Reader 00");
  pcsc_fake::insert_card("Sim Reader 00", token);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  // A card without the application still counts as a present token and keeps its slot; it is the
  // opening of a session that fails.
  ASSERT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_TOKEN_NOT_RECOGNIZED);
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
  // The refused open must leave no session counted.
  EXPECT_EQ(info.ulSessionCount, 0u);
}

// Login decisions by the states of the token's other sessions.
TEST_F(ModuleTest, LoginStateMatrix)
{
  struct Case {
    const char* what;
    bool other_rw;                 // a second session, opened first
    CK_USER_TYPE first_login;      // login done before (CKU_CONTEXT_SPECIFIC + 1 = none)
    CK_USER_TYPE login;
    CK_RV expected;
    // After a refused login this is the state the session already had. In "SO after user" the
    // other session's user login has moved both sessions, so the refused SO login leaves
    // CKS_RW_USER_FUNCTIONS.
    CK_STATE state_after;          // of the read-write session that logged in
  };
  // Marks a row without a first login. It is compared but never passed to login(), so it must
  // differ from the user types the rows use.
  const CK_USER_TYPE none = 99;
  const Case cases[] = {
      {"user", true, none, CKU_USER, CKR_OK, CKS_RW_USER_FUNCTIONS},
      {"SO", true, none, CKU_SO, CKR_OK, CKS_RW_SO_FUNCTIONS},
      {"user twice", true, CKU_USER, CKU_USER, CKR_USER_ALREADY_LOGGED_IN, CKS_RW_USER_FUNCTIONS},
      {"SO after user", true, CKU_USER, CKU_SO, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, CKS_RW_USER_FUNCTIONS},
      {"user after SO", true, CKU_SO, CKU_USER, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, CKS_RW_SO_FUNCTIONS},
      {"SO twice", true, CKU_SO, CKU_SO, CKR_USER_ALREADY_LOGGED_IN, CKS_RW_SO_FUNCTIONS},
      {"SO with a read-only session", false, none, CKU_SO, CKR_SESSION_READ_ONLY_EXISTS, CKS_RW_PUBLIC_SESSION},
      {"context specific, public", true, none, CKU_CONTEXT_SPECIFIC, CKR_USER_TYPE_INVALID,
       CKS_RW_PUBLIC_SESSION},
      {"context specific, logged in", true, CKU_USER, CKU_CONTEXT_SPECIFIC, CKR_USER_ANOTHER_ALREADY_LOGGED_IN,
       CKS_RW_USER_FUNCTIONS},
      {"unknown type", true, none, 7, CKR_USER_TYPE_INVALID, CKS_RW_PUBLIC_SESSION},
  };
  one_token();
  for (const auto& c : cases) {
    // The first login is made on this session and the tested one on h, so each row with a first
    // login also shows that the login is shared. It is opened read-only for the row where that
    // alone must stop an SO login.
    CK_SESSION_HANDLE other = open(1, c.other_rw);
    CK_SESSION_HANDLE h = open(1);
    if (c.first_login != none) {
      ASSERT_EQ(login(other, c.first_login), CKR_OK) << c.what;
    }
    EXPECT_EQ(login(h, c.login), c.expected) << c.what;
    CK_SESSION_INFO info;
    ASSERT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
    EXPECT_EQ(info.state, c.state_after) << c.what;
    // Closing all sessions logs the token out, so the next row starts public and with no session
    // counted towards the limit of four.
    ASSERT_EQ(C_CloseAllSessions(1), CKR_OK);
  }
}

TEST_F(ModuleTest, LoginMovesEverySessionOfTheToken)
{
  one_token();
  CK_SESSION_HANDLE ro = open(1, false);
  CK_SESSION_HANDLE rw = open(1);
  // A session on the software slot serves as the control: the token's login must not move it.
  CK_SESSION_HANDLE soft = open(0);
  ASSERT_EQ(login(rw), CKR_OK);
  CK_SESSION_INFO info;
  ASSERT_EQ(C_GetSessionInfo(ro, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
  EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
  ASSERT_EQ(C_GetSessionInfo(soft, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
  // A session opened while logged in starts in that state.
  CK_SESSION_HANDLE late = open(1);
  ASSERT_EQ(C_GetSessionInfo(late, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
  // The logout goes through a session that did not log in itself, and still ends the login for the
  // others.
  ASSERT_EQ(C_Logout(ro), CKR_OK);
  ASSERT_EQ(C_GetSessionInfo(late, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(C_Logout(ro), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(C_Login(rw, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD);
}

TEST_F(ModuleTest, SoSessionBlocksReadOnlySessions)
{
  one_token();
  CK_SESSION_HANDLE rw = open(1);
  ASSERT_EQ(login(rw, CKU_SO), CKR_OK);
  CK_SESSION_HANDLE h = 0;
  // The SO login is on slot 1, but a read-only session is refused on slot 0 too.
  EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SESSION_READ_WRITE_SO_EXISTS);
  EXPECT_EQ(C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SESSION_READ_WRITE_SO_EXISTS);
}

TEST_F(ModuleTest, ClosingTheLastSessionLogsTheTokenOut)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  ASSERT_EQ(login(h), CKR_OK);
  ASSERT_EQ(C_CloseSession(h), CKR_OK);
  // Asks the simulated card itself: the module could report a public session while the card still
  // held the PIN as verified.
  EXPECT_FALSE(token->secret(cardsim::VuderCard::USER_PIN).verified);
  h = open(1);
  CK_SESSION_INFO info;
  ASSERT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(ModuleTest, RandomBytesComeFromTheTokenInPiecesOf256)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  // Cleared after the session is open, so that the transcript holds just the commands of the
  // random request.
  pcsc_fake::clear_transcript();
  std::vector<uint8_t> out(600, 0);
  ASSERT_EQ(C_GenerateRandom(h, out.data(), out.size()), CKR_OK);
  std::vector<size_t> asked;
  // Picks the five-byte commands with instruction 0x84, the ISO 7816 GET CHALLENGE. Their last
  // byte is the length wanted, where 0 stands for 256, so 600 bytes are asked for as 0, 0 and 88.
  for (const auto& e : pcsc_fake::transcript())
    if (e.command.size() == 5 && e.command[1] == 0x84)
      asked.push_back(e.command[4] == 0 ? 256 : e.command[4]);
  EXPECT_EQ(asked, (std::vector<size_t>{256, 256, 88}));
  // A buffer still all zero would mean that the bytes never reached the caller.
  EXPECT_NE(std::count(out.begin(), out.end(), 0), 600);
  CK_SESSION_HANDLE soft = open(0);
  EXPECT_EQ(C_GenerateRandom(soft, out.data(), 8), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(C_GenerateRandom(h, nullptr, 8), CKR_ARGUMENTS_BAD);
}

TEST_F(ModuleTest, FunctionsAnswerNotInitialised)
{
  // No C_Initialize comes before these calls. Some also pass null pointers or handles never
  // opened, so the expected code shows that initialisation is checked before the arguments.
  CK_ULONG count = 0;
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_Login(2, CKU_USER, text(USER_PIN), 8), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_FindObjectsInit(2, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_WaitForSlotEvent(0, nullptr, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(C_InitToken(1, text(USER_PIN), 8, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// Runs `a` and `b` together many times; both must finish within the time limit.
void race(std::function<void()> a, std::function<void()> b, int rounds)
{
  // The rounds run on a thread of their own so that the time limit can be checked from here.
  // Capturing by reference holds because a future from std::async waits in its destructor, so this
  // function does not return while the rounds still use its arguments.
  auto done = std::async(std::launch::async, [&] {
    for (int i = 0; i < rounds; ++i) {
      std::thread ta(a), tb(b);
      ta.join();
      tb.join();
    }
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
}

TEST_F(ModuleTest, CloseAllSessionsAgainstLoginDoesNotDeadlock)
{
  one_token();
  race(
      [&] {
        CK_SESSION_HANDLE h = 0;
        // The open may meet the session limit, and the login may lose its session to the other
        // thread, so neither result is checked. What matters is that both calls return.
        if (C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) == CKR_OK)
          login(h);
      },
      [&] { C_CloseAllSessions(1); }, 40);
  // Clears the session that stays open when the last round's close ran before its open.
  ASSERT_EQ(C_CloseAllSessions(1), CKR_OK);
  CK_TOKEN_INFO info;
  ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
  EXPECT_EQ(info.ulSessionCount, 0u);
}

TEST_F(ModuleTest, CloseAllSessionsAgainstGetSlotListDoesNotDeadlock)
{
  one_token();
  race(
      [&] {
        // Each round closes its own session on slot 1, so the token's limit of four is not
        // reached.
        open(1);
        open(0);
        C_CloseAllSessions(1);
      },
      [&] {
        CK_ULONG count = 0;
        C_GetSlotList(CK_FALSE, nullptr, &count);
      },
      15);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
}

TEST_F(ModuleTest, WaitForSlotEventEndsAtFinalize)
{
  pcsc_fake::add_reader("Sim Reader 00");  // empty: watched, polled every 100 ms
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  auto waiting = std::async(std::launch::async, [] {
    // 77 is no slot of this test, so finding it unchanged shows that the ended wait wrote no slot.
    // make_pair takes slot by reference and copies it after the wait has returned, so the order of
    // its arguments does not matter.
    CK_SLOT_ID slot = 77;
    return std::make_pair(C_WaitForSlotEvent(0, &slot, nullptr), slot);
  });
  // Gives the other thread time to enter the wait, so that C_Finalize has a blocked call to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  // C_Finalize returns once the wait has left the module; only its own return is left to do.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  auto [rv, slot] = waiting.get();
  EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(slot, 77u);
}

TEST_F(ModuleTest, WaitForSlotEventWithoutReadersEndsAtFinalize)
{
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);  // no reader: waits on the plug-and-play reader
  auto waiting = std::async(std::launch::async, [] { return C_WaitForSlotEvent(0, nullptr, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(ModuleTest, WaitForSlotEventReportsAnInsertedToken)
{
  pcsc_fake::add_reader("Sim Reader 00");
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(slot_list(false), (std::vector<CK_SLOT_ID>{1, 0}));
  // Shows that no event is pending after the listing, so the blocking wait below can only be
  // answered by the insertion.
  EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_NO_EVENT);
  auto waiting = std::async(std::launch::async, [] {
    CK_SLOT_ID slot = 77;
    CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
    return std::make_pair(rv, slot);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  pcsc_fake::insert_card("Sim Reader 00", token);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [rv, slot] = waiting.get();
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
}

TEST_F(ModuleTest, WaitForSlotEventIsNotEndedByAnotherApplicationLeavingTheCard)
{
  pcsc_fake::add_reader("Sim Reader 00");
  pcsc_fake::insert_card("Sim Reader 00", token);
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(slot_list(true), std::vector<CK_SLOT_ID>{1});
  // Another application is connected to the token when the wait begins, and leaves it: the card is
  // in use no more, which PC/SC reports as a change, but no token came or went.
  SCARDCONTEXT other = 0;
  // This context is separate from the module's own, and so plays the part of the other
  // application.
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(SCardConnect(other, "Sim Reader 00", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                         &protocol),
            SCARD_S_SUCCESS);
  auto waiting = std::async(std::launch::async, [] {
    CK_SLOT_ID slot = 77;
    CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
    return std::make_pair(rv, slot);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  SCardReleaseContext(other);
  // Here the timeout is the wanted result: the wait must still be blocked well after the
  // disconnect.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  pcsc_fake::remove_card("Sim Reader 00");  // a real event ends it
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [rv, slot] = waiting.get();
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(slot, 1u);
}

TEST_F(ModuleTest, WaitForSlotEventReportsANewReader)
{
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  auto waiting = std::async(std::launch::async, [] {
    CK_SLOT_ID slot = 77;
    CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
    return std::make_pair(rv, slot);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The reader is added empty, so its arrival alone has to end the wait.
  pcsc_fake::add_reader("Sim Reader 00");
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [rv, slot] = waiting.get();
  EXPECT_EQ(rv, CKR_OK);
  EXPECT_EQ(slot, 1u);  // the id the rescan gave the new reader
}

}  // namespace
