// The token is shared with other applications and can be pulled at any moment: what one process's
// module counts of the token (its login, its sessions, its objects) follows what the token says.
#include <functional>
#include <tuple>

#include "module/tests/ops/ops_support.h"

namespace {

using namespace ops_test;

const Bytes OID_CP_B = unhex("06072A850302022302");
const Bytes HASH(32, 0x5A);
const char READER[] = "Sim Reader 00";

class SharedTokenTest : public OpsTest {
protected:
  CK_STATE state_of(CK_SESSION_HANDLE h)
  {
    CK_SESSION_INFO info{};
    EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
    return info.state;
  }
  // Another program on the same card, through a PC/SC handle of its own.
  static void another_application(const std::function<uint32_t(sc_card*)>& work)
  {
    sc_card other{};
    ASSERT_EQ(sc_connect(READER, "T0", &other), 0u);
    EXPECT_EQ(work(&other), 0u);
    sc_disconnect(&other);
  }
  static bool pin_sent()
  {
    for (const auto& e : pcsc_fake::transcript())
      if (e.command.size() > 5 && e.command[1] == 0x20)
        return true;
    return false;
  }
  // The user PIN's tries left, as the token reports them (bits 12 to 15 of the token flags).
  CK_ULONG user_tries()
  {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
    return (info.flags >> 12) & 0xF;
  }
  // The token's private keys as a new session of the given login finds them.
  size_t private_keys(CK_SESSION_HANDLE h) { return find_class(h, CKO_PRIVATE_KEY).size(); }
};

// The card keeps one security state for every application: when another one logs out (or resets the
// card), the token refuses this process's next signature for want of a login. The module then counts
// its token logged out too (every session public, the keys hidden again) so that its callers log in
// again, and the login that follows verifies the PIN on the token; the keys then sign with their old
// handles.
TEST_F(SharedTokenTest, TheTokensRefusalForWantOfALoginEndsTheModulesLogin)
{
  const std::vector<std::pair<std::string, std::function<void()>>> ways = {
    {"another application logs out", [] { another_application([](sc_card* c) { return app_forget_pin(c); }); }},
    {"another application resets the card", [] { pcsc_fake::reset_card(READER); }},
  };
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_SESSION_HANDLE ro = open(1, false);
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &priv);
  for (const auto& [name, lose_login] : ways) {
    SCOPED_TRACE(name);
    lose_login();
    CK_RV rv = CKR_OK;
    sign(h, CKM_GOSTR3410, priv, HASH, &rv);
    EXPECT_EQ(rv, CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(state_of(h), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(state_of(ro), CKS_RO_PUBLIC_SESSION);
    // As before any login: the token's private objects are not to be seen.
    CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
    EXPECT_EQ(C_SignInit(ro, &m, priv), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(private_keys(ro), 0u);

    pcsc_fake::clear_transcript();
    ASSERT_EQ(login(ro), CKR_OK);
    EXPECT_TRUE(pin_sent()) << "the login after the refusal did not verify the PIN on the token";
    EXPECT_EQ(state_of(h), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(state_of(ro), CKS_RO_USER_FUNCTIONS);
    const Bytes signature = sign(h, CKM_GOSTR3410, priv, HASH);
    EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, HASH, signature), CKR_OK);
    EXPECT_EQ(private_keys(h), 1u);
  }
  // A refusal the token explains otherwise (it still holds the login) leaves the login standing.
  pcsc_fake::fault_on_command(unhex("002A9E9A"), pcsc_fake::replace_sw_fault(0x6982));
  CK_RV rv = CKR_OK;
  sign(h, CKM_GOSTR3410, priv, HASH, &rv);
  EXPECT_EQ(rv, CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(state_of(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(login(h), CKR_USER_ALREADY_LOGGED_IN);
}

// A session whose token was pulled out and put back (no slot scan in between) answered CKR_DEVICE_ERROR
// for good. The first call that meets the removal closes the token's sessions, as a scan would, and
// answers CKR_DEVICE_REMOVED; a new session then works on the token that came back. Each call that may
// be the first to meet it is tried in turn; a search never answers "no objects" for a token it could not
// read, a login never a wrong PIN.
TEST_F(SharedTokenTest, TheFirstCallToMeetASwappedTokenClosesItsSessions)
{
  const std::vector<std::pair<std::string, std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)>>> calls = {
    {"C_Sign", [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE priv) {
       CK_RV rv = CKR_OK;
       sign(h, CKM_GOSTR3410, priv, HASH, &rv);
       return rv;
     }},
    {"C_FindObjectsInit", [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
       CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
       CK_ATTRIBUTE t = {CKA_CLASS, &cls, sizeof cls};
       CK_RV rv = C_FindObjectsInit(h, &t, 1);
       if (rv == CKR_OK)
         C_FindObjectsFinal(h);
       return rv;
     }},
    {"C_Login", [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
       return C_Login(h, CKU_USER, didavo_test::text(didavo_test::USER_PIN), didavo_test::USER_PIN.size());
     }},
    {"C_GenerateRandom", [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
       CK_BYTE bytes[16];
       return C_GenerateRandom(h, bytes, sizeof bytes);
     }},
    {"C_Logout", [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) { return C_Logout(h); }},
  };
  one_token();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  {
    CK_SESSION_HANDLE h = user_session();
    key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &priv);
    ASSERT_EQ(C_CloseSession(h), CKR_OK);
  }
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    CK_SESSION_HANDLE h = open(1);
    CK_SESSION_HANDLE other = open(1, false);
    // the login call meets the swap on a public session, the others on a logged-in one
    if (name != "C_Login") {
      ASSERT_EQ(login(h), CKR_OK);
    }
    if (name == "C_Sign") {
      ASSERT_EQ(find_class(h, CKO_PRIVATE_KEY), std::vector<CK_OBJECT_HANDLE>{priv});
    }
    pcsc_fake::remove_card(READER);
    pcsc_fake::insert_card(READER, token);

    EXPECT_EQ(call(h, priv), CKR_DEVICE_REMOVED);
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_GetSessionInfo(other, &info), CKR_SESSION_HANDLE_INVALID);

    CK_SESSION_HANDLE again = open(1);
    EXPECT_EQ(state_of(again), CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(login(again), CKR_OK);
    auto found = find_class(again, CKO_PRIVATE_KEY);
    EXPECT_EQ(found, std::vector<CK_OBJECT_HANDLE>{priv});
    const Bytes signature = sign(again, CKM_GOSTR3410, priv, HASH);
    EXPECT_EQ(verify(again, CKM_GOSTR3410, pub, HASH, signature), CKR_OK);
    EXPECT_EQ(C_CloseSession(again), CKR_OK);
  }
  // While the reader stays empty a new session is refused as the token being absent.
  CK_SESSION_HANDLE h = user_session();
  ASSERT_EQ(find_class(h, CKO_PRIVATE_KEY), std::vector<CK_OBJECT_HANDLE>{priv});
  pcsc_fake::remove_card(READER);
  CK_RV rv = CKR_OK;
  sign(h, CKM_GOSTR3410, priv, HASH, &rv);
  EXPECT_EQ(rv, CKR_DEVICE_REMOVED);
  CK_SESSION_HANDLE none = 0;
  EXPECT_EQ(C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &none), CKR_TOKEN_NOT_PRESENT);
  pcsc_fake::insert_card(READER, token);
  h = open(1);
  EXPECT_EQ(login(h), CKR_OK);
}

// A search interrupted at any of its exchanges with the token (the token pulled, or the exchange lost
// with the token still in) fails; it never answers CKR_OK with fewer keys than the token holds, and a
// later search on a readable token finds them all.
TEST_F(SharedTokenTest, ASearchThatCouldNotReadTheTokenFails)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &priv);
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &priv);
  const std::vector<std::pair<std::string, pcsc_fake::Fault>> faults = {
    {"pulled", pcsc_fake::remove_fault()},
    {"exchange lost", pcsc_fake::fail_fault(SCARD_F_COMM_ERROR)},
  };
  for (const auto& [name, fault] : faults) {
    bool completed = false;
    for (int n = 1; n < 200 && !completed; ++n) {
      SCOPED_TRACE(name + " at exchange " + std::to_string(n));
      // a new login: the module loads the token's objects again at the next search
      CK_SESSION_INFO info;
      if (C_GetSessionInfo(h, &info) != CKR_OK) {
        h = open(1);
      } else {
        ASSERT_EQ(C_Logout(h), CKR_OK);
      }
      ASSERT_EQ(login(h), CKR_OK);
      pcsc_fake::clear_transcript();
      pcsc_fake::fault_at_transmit(n, fault);
      CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
      CK_ATTRIBUTE t = {CKA_CLASS, &cls, sizeof cls};
      CK_RV rv = C_FindObjectsInit(h, &t, 1);
      completed = pcsc_fake::transcript().size() < static_cast<size_t>(n);
      pcsc_fake::clear_faults();
      if (rv == CKR_OK) {
        CK_OBJECT_HANDLE found[8];
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(h, found, 8, &count), CKR_OK);
        EXPECT_EQ(count, 2u) << "the search answered without the token's keys";
        C_FindObjectsFinal(h);
      } else {
        EXPECT_FALSE(completed);
        EXPECT_EQ(rv, name == "pulled" ? CKR_DEVICE_REMOVED : CKR_DEVICE_ERROR) << std::hex << rv;
      }
      if (name == "pulled")
        pcsc_fake::insert_card(READER, token);
      // the token readable again: the same session (if it lives) or a new one finds both keys
      if (C_GetSessionInfo(h, &info) != CKR_OK) {
        h = open(1);
        EXPECT_EQ(login(h), CKR_OK);
      }
      EXPECT_EQ(private_keys(h), 2u);
    }
    EXPECT_TRUE(completed);
  }
}

// The token pulled (or reset, or the exchange lost) at every exchange of a login: the login fails as the
// device's, never as a wrong PIN, and the token counts no wrong try. Both logins are tried: the first
// one, and the one made again after another application logged out.
TEST_F(SharedTokenTest, ATokenLostDuringALoginNeverAnswersAWrongPin)
{
  const std::vector<std::pair<std::string, pcsc_fake::Fault>> faults = {
    {"pulled", pcsc_fake::remove_fault()},
    {"reset", pcsc_fake::reset_fault()},
    {"exchange lost", pcsc_fake::fail_fault(SCARD_E_NOT_TRANSACTED)},
  };
  one_token();
  CK_SESSION_HANDLE h = open(1);
  for (bool again : {false, true}) {
    for (const auto& [name, fault] : faults) {
      bool completed = false;
      for (int n = 1; n < 50 && !completed; ++n) {
        SCOPED_TRACE(std::string(again ? "login made again, " : "first login, ") + name + " at exchange " +
                     std::to_string(n));
        CK_SESSION_INFO info;
        if (C_GetSessionInfo(h, &info) != CKR_OK) {
          h = open(1);
        } else if (info.state != CKS_RW_PUBLIC_SESSION) {
          ASSERT_EQ(C_Logout(h), CKR_OK);
        }
        if (again) {
          ASSERT_EQ(login(h), CKR_OK);
          another_application([](sc_card* c) { return app_forget_pin(c); });
        }
        const CK_ULONG tries = user_tries();
        pcsc_fake::clear_transcript();
        pcsc_fake::fault_at_transmit(n, fault);
        CK_RV rv = login(h);
        completed = pcsc_fake::transcript().size() < static_cast<size_t>(n);
        pcsc_fake::clear_faults();
        EXPECT_NE(rv, CKR_PIN_INCORRECT);
        if (completed)
          EXPECT_EQ(rv, CKR_OK);
        else if (name == "pulled")
          EXPECT_TRUE(rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT) << std::hex << rv;
        else  // a login the token could not be asked about stands until the token refuses a command
          EXPECT_TRUE(rv == CKR_DEVICE_ERROR || rv == CKR_OK || (again && rv == CKR_USER_ALREADY_LOGGED_IN))
              << std::hex << rv;
        if (name == "pulled")
          pcsc_fake::insert_card(READER, token);
        EXPECT_EQ(user_tries(), tries);
      }
      EXPECT_TRUE(completed);
    }
  }
}

// A first session whose token is pulled (or whose exchange is lost) while the module checks the
// token's application is refused as the token being absent (or the device failing), never as a token
// of another kind.
TEST_F(SharedTokenTest, ATokenLostWhileItsApplicationIsCheckedIsNoUnknownToken)
{
  one_token();
  ASSERT_EQ(C_CloseSession(open(1)), CKR_OK);  // the token's description is read
  const std::vector<std::tuple<std::string, pcsc_fake::Fault, CK_RV>> faults = {
    {"pulled", pcsc_fake::remove_fault(), CKR_TOKEN_NOT_PRESENT},
    {"exchange lost", pcsc_fake::fail_fault(SCARD_F_COMM_ERROR), CKR_DEVICE_ERROR},
  };
  for (const auto& [name, fault, expected] : faults) {
    bool completed = false;
    for (int n = 1; n < 50 && !completed; ++n) {
      SCOPED_TRACE(name + " at exchange " + std::to_string(n));
      pcsc_fake::clear_transcript();
      pcsc_fake::fault_at_transmit(n, fault);
      CK_SESSION_HANDLE h = 0;
      CK_RV rv = C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
      completed = pcsc_fake::transcript().size() < static_cast<size_t>(n);
      pcsc_fake::clear_faults();
      EXPECT_EQ(rv, completed ? CKR_OK : expected);
      if (rv == CKR_OK) {
        EXPECT_EQ(C_CloseSession(h), CKR_OK);
      }
      if (name == "pulled")
        pcsc_fake::insert_card(READER, token);
    }
    EXPECT_TRUE(completed);
  }
}

// The token pulled (or reset, or the exchange lost) at every exchange of a PIN change or a PIN reset:
// the call fails as the device's, never as a wrong PIN. (The new PIN is the old one, so that what the
// token kept of a change cut short changes nothing for the next round.)
TEST_F(SharedTokenTest, ATokenLostDuringAPinChangeNeverAnswersAWrongPin)
{
  const std::vector<std::pair<std::string, pcsc_fake::Fault>> faults = {
    {"pulled", pcsc_fake::remove_fault()},
    {"reset", pcsc_fake::reset_fault()},
    {"exchange lost", pcsc_fake::fail_fault(SCARD_E_NOT_TRANSACTED)},
  };
  const auto pin = [](const std::string& text) { return didavo_test::text(text); };
  const std::string& user = didavo_test::USER_PIN;
  struct Change {
    std::string name;
    CK_USER_TYPE login;  // the login the change is made in; CKU_CONTEXT_SPECIFIC: none
    std::function<CK_RV(CK_SESSION_HANDLE)> call;
  };
  const std::vector<Change> changes = {
    {"C_SetPIN in a public session", CKU_CONTEXT_SPECIFIC,
     [&](CK_SESSION_HANDLE h) { return C_SetPIN(h, pin(user), user.size(), pin(user), user.size()); }},
    {"C_SetPIN as the user", CKU_USER,
     [&](CK_SESSION_HANDLE h) { return C_SetPIN(h, pin(user), user.size(), pin(user), user.size()); }},
    {"C_InitPIN as the security officer", CKU_SO,
     [&](CK_SESSION_HANDLE h) { return C_InitPIN(h, pin(user), user.size()); }},
  };
  one_token();
  CK_SESSION_HANDLE h = open(1);
  for (const auto& change : changes) {
    for (const auto& [name, fault] : faults) {
      bool completed = false;
      for (int n = 1; n < 60 && !completed; ++n) {
        SCOPED_TRACE(change.name + ", " + name + " at exchange " + std::to_string(n));
        CK_SESSION_INFO info;
        if (C_GetSessionInfo(h, &info) != CKR_OK) {
          h = open(1);
        } else if (info.state != CKS_RW_PUBLIC_SESSION) {
          ASSERT_EQ(C_Logout(h), CKR_OK);
        }
        if (change.login != CKU_CONTEXT_SPECIFIC) {
          ASSERT_EQ(login(h, change.login), CKR_OK);
        }
        pcsc_fake::clear_transcript();
        pcsc_fake::fault_at_transmit(n, fault);
        CK_RV rv = change.call(h);
        completed = pcsc_fake::transcript().size() < static_cast<size_t>(n);
        pcsc_fake::clear_faults();
        EXPECT_NE(rv, CKR_PIN_INCORRECT) << std::hex << rv;
        if (completed) {
          EXPECT_EQ(rv, CKR_OK) << std::hex << rv;
        }
        if (name == "pulled")
          pcsc_fake::insert_card(READER, token);
      }
      EXPECT_TRUE(completed);
    }
  }
}

}  // namespace
