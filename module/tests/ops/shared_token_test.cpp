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

namespace
{

using namespace ops_test;

// A holder lists the token's objects; another application then renews them as a bank client does: it
// destroys the old key pair (or data object) and makes a new one, which takes the same key slot (or
// data file), and may end, which logs the card out. Whatever the holder then does with the old
// handle reaches the old object only: it answers that the handle is invalid (after a login made again
// where the card asks for one), and the new object stays on the token as it was made.
class RenewedElsewhere : public SharedTokenTest
{
protected:
  const std::string new_id = "new-id";
  const std::string new_label = "new-label";

  // The key-info record or data-file contents of an object with the given attributes.
  static Bytes record_of(const std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>>& attrs, bool key_mode,
                         CK_ULONG cls = CKO_DATA)
  {
    obj* o = nullptr;
    EXPECT_EQ(obj_create(&o), 0u);
    EXPECT_EQ(int_attr_set_value(o, ATTR_CLASS, &cls, sizeof cls), 0u);
    for (CK_ATTRIBUTE_TYPE t : {CKA_TOKEN, CKA_PRIVATE})
      EXPECT_EQ(int_attr_set_value(o, attr_index(t), &TRUE_V, 1), 0u);
    for (const auto& [type, value] : attrs)
      EXPECT_EQ(int_attr_set_value(o, attr_index(type), value.data(), value.size()), 0u);
    uint8_t* raw = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(obj2raw(o, &raw, &len, key_mode), 0u);
    Bytes out(raw, raw + len);
    free(raw);
    obj_destroy(o);
    return out;
  }
  void renew_key(CK_OBJECT_HANDLE priv)
  {
    const Bytes record = record_of({{CKA_ID, new_id}, {CKA_LABEL, new_label}}, true);
    another_application([&](sc_card* c) {
      uint32_t rc = inter_lock_container(c, priv & 0xFFFF, nullptr);
      static const uint8_t block[6] = {0x05, 0x48, 0x00, 0x00, 0x00, 0x01};
      inter_gen_params gen = {false, 1, 0, block};
      uint64_t made = 0;
      if (rc == 0)
        rc = inter_new_container(c, &made, &gen, nullptr, 0);
      EXPECT_EQ(made, priv & 0xFFFF) << "the new key takes the old one's slot";
      if (rc == 0)
        rc = inter_update_container(c, made, record.data(), static_cast<uint32_t>(record.size()));
      return rc;
    });
  }
  void renew_data(CK_OBJECT_HANDLE data)
  {
    const Bytes contents = record_of({{CKA_LABEL, new_label}, {CKA_VALUE, "new contents"}}, false);
    another_application([&](sc_card* c) {
      uint32_t rc = app_remove_data_file(c, data & 0xFFFF);
      uint64_t made = 0;
      if (rc == 0)
        rc = app_create_data_file(c, contents.data(), static_cast<uint32_t>(contents.size()), &made);
      EXPECT_EQ(made, data & 0xFFFF) << "the new object takes the old one's file";
      return rc;
    });
  }
  CK_OBJECT_HANDLE data_object(CK_SESSION_HANDLE h)
  {
    CK_OBJECT_CLASS cls = CKO_DATA;
    std::string label = "old-label", value = "old contents";
    return create(h, {attr(CKA_CLASS, cls),
                      attr(CKA_TOKEN, TRUE_V),
                      attr(CKA_PRIVATE, TRUE_V),
                      {CKA_LABEL, label.data(), label.size()},
                      {CKA_VALUE, value.data(), value.size()}});
  }
  std::vector<CK_OBJECT_HANDLE> by_label(CK_SESSION_HANDLE h, const std::string& label)
  {
    return find(h, {{CKA_LABEL, const_cast<char*>(label.data()), label.size()}});
  }
};

TEST_F(RenewedElsewhere, TheOldHandleNeverReachesTheNewObject)
{
  using Call = std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)>;
  const Call destroy = [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) { return C_DestroyObject(h, o); };
  const Call relabel = [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    std::string label = "relabelled";
    CK_ATTRIBUTE t = {CKA_LABEL, label.data(), label.size()};
    return C_SetAttributeValue(h, o, &t, 1);
  };
  const Call copy = [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    CK_OBJECT_HANDLE made = 0;
    return C_CopyObject(h, o, nullptr, 0, &made);
  };
  const Call read_value = [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    CK_ATTRIBUTE t = {CKA_VALUE, nullptr, 0};
    return C_GetAttributeValue(h, o, &t, 1);
  };
  const Call sign_with = [](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    CK_MECHANISM m = {CKM_GOSTR3410, nullptr, 0};
    CK_RV rv = C_SignInit(h, &m, o);
    return rv == CKR_KEY_HANDLE_INVALID ? CKR_OBJECT_HANDLE_INVALID : rv;
  };
  struct Case {
    std::string name;
    bool key;
    Call call;
  };
  const std::vector<Case> cases = {
      {"destroy the key", true, destroy},
      {"relabel the key", true, relabel},
      {"sign with the key", true, sign_with},
      {"destroy the data object", false, destroy},
      {"relabel the data object", false, relabel},
      {"copy the data object", false, copy},
      {"read the data object's value", false, read_value},
  };
  one_token();
  for (bool logged_out : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (logged_out ? ", the renewer's end logged the card out" : ""));
      CK_SESSION_HANDLE h = user_session();
      CK_OBJECT_HANDLE pub = 0, old = 0;
      if (c.key)
        key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &old);
      else
        old = data_object(h);
      ASSERT_EQ(find(h, {}).empty(), false); // the holder has listed the token's objects
      if (c.key)
        renew_key(old);
      else
        renew_data(old);
      if (logged_out)
        another_application([](sc_card* card) { return app_forget_pin(card); });

      CK_RV rv = c.call(h, old);
      if (logged_out && rv == CKR_USER_NOT_LOGGED_IN) {
        ASSERT_EQ(login(h), CKR_OK);
        rv = c.call(h, old);
      }
      EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID) << std::hex << rv;
      EXPECT_EQ(c.call(h, old), CKR_OBJECT_HANDLE_INVALID) << "asked again";

      // The new object, as another session (after a login of its own) finds it on the token.
      ASSERT_EQ(C_CloseSession(h), CKR_OK);
      h = user_session();
      const auto found = by_label(h, new_label);
      ASSERT_EQ(found.size(), c.key ? 2u : 1u) << "the new object is gone";
      for (CK_OBJECT_HANDLE o : found) {
        EXPECT_NE(o & ~0xC000000000000000ULL, old & ~0xC000000000000000ULL) << "the old handle's number";
        EXPECT_EQ(attribute(h, o, CKA_LABEL), Bytes(new_label.begin(), new_label.end()));
      }
      EXPECT_TRUE(by_label(h, "relabelled").empty());
      if (c.key) {
        EXPECT_EQ(attribute(h, found[0], CKA_ID), Bytes(new_id.begin(), new_id.end()));
        auto priv = find_class(h, CKO_PRIVATE_KEY);
        ASSERT_EQ(priv.size(), 1u);
        auto pubs = find_class(h, CKO_PUBLIC_KEY);
        ASSERT_EQ(pubs.size(), 1u);
        const Bytes signature = sign(h, CKM_GOSTR3410, priv[0], HASH);
        EXPECT_EQ(verify(h, CKM_GOSTR3410, pubs[0], HASH, signature), CKR_OK);
      } else {
        EXPECT_EQ(attribute(h, found[0], CKA_VALUE),
                  Bytes({'n', 'e', 'w', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
      }
      for (CK_OBJECT_HANDLE o : find(h, {}))
        C_DestroyObject(h, o);
      ASSERT_EQ(C_CloseSession(h), CKR_OK);
    }
  }
}

// A change of attributes that failed (the exchange lost, the login gone) leaves the process's object as
// it was: the old label still shows, and is what the token holds.
TEST_F(RenewedElsewhere, ARefusedChangeLeavesTheObjectAsItWas)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE data = data_object(h);
  // One change made: the file then holds every attribute the object has, and a change of a label of the
  // same size rewrites it in place.
  std::string held = "mid-label";
  CK_ATTRIBUTE first = {CKA_LABEL, held.data(), held.size()};
  ASSERT_EQ(C_SetAttributeValue(h, data, &first, 1), CKR_OK);
  const std::vector<std::tuple<std::string, std::function<void()>, CK_RV>> refusals = {
      {"the write lost", [] { pcsc_fake::fault_on_command(unhex("00D6"), pcsc_fake::fail_fault(SCARD_F_COMM_ERROR)); },
       CKR_DEVICE_ERROR},
      {"the login lost", [] { another_application([](sc_card* c) { return app_forget_pin(c); }); },
       CKR_USER_NOT_LOGGED_IN},
  };
  for (const auto& [name, refuse, expected] : refusals) {
    SCOPED_TRACE(name);
    refuse();
    std::string label = "NEW-label"; // of the old one's size: the token rewrites the file in place
    CK_ATTRIBUTE t = {CKA_LABEL, label.data(), label.size()};
    EXPECT_EQ(C_SetAttributeValue(h, data, &t, 1), expected);
    pcsc_fake::clear_faults();
    CK_SESSION_INFO info;
    ASSERT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
    if (info.state == CKS_RW_PUBLIC_SESSION) {
      ASSERT_EQ(login(h), CKR_OK);
    }
    EXPECT_EQ(attribute(h, data, CKA_LABEL), Bytes(held.begin(), held.end()));
    EXPECT_TRUE(by_label(h, label).empty());
  }
}

} // namespace

namespace
{

using namespace ops_test;

// The card refuses a signature for want of a login, and its answer to the question whether the login
// stands cannot be read (6A88, an answer cut short, the exchange lost): the module counts itself logged
// out, so that the next C_Login verifies the PIN instead of answering that the user is logged in; a lost
// exchange answers as the device's failure. No PIN try is spent.
TEST_F(SharedTokenTest, ALoginTheCardCannotConfirmAfterARefusalIsMadeAgain)
{
  const std::vector<std::tuple<std::string, pcsc_fake::Fault, CK_RV>> answers = {
      {"6A88", pcsc_fake::answer_fault({0x6A, 0x88}), CKR_USER_NOT_LOGGED_IN},
      {"an answer cut short", pcsc_fake::short_fault(1), CKR_DEVICE_ERROR},
      {"the exchange lost", pcsc_fake::fail_fault(SCARD_E_NOT_TRANSACTED), CKR_DEVICE_ERROR},
  };
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &priv);
  const CK_ULONG tries = user_tries();
  for (const auto& [name, fault, expected] : answers) {
    SCOPED_TRACE(name);
    another_application([](sc_card* c) { return app_forget_pin(c); });
    // the first empty VERIFY from here on is the module's question after the refusal
    pcsc_fake::fault_on_command(unhex("0020"), fault);
    CK_RV rv = CKR_OK;
    sign(h, CKM_GOSTR3410, priv, HASH, &rv);
    pcsc_fake::clear_faults();
    EXPECT_EQ(rv, expected) << std::hex << rv;
    EXPECT_EQ(state_of(h), CKS_RW_PUBLIC_SESSION);

    pcsc_fake::clear_transcript();
    ASSERT_EQ(login(h), CKR_OK);
    EXPECT_TRUE(pin_sent()) << "the login after the refusal did not verify the PIN on the token";
    const Bytes signature = sign(h, CKM_GOSTR3410, priv, HASH);
    EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, HASH, signature), CKR_OK);
    EXPECT_EQ(user_tries(), tries);
  }
  // Asked at C_Login with the module counting the user logged in, a lost exchange answers at once as the
  // device's failure and leaves the login as it was.
  pcsc_fake::fault_on_command(unhex("0020"), pcsc_fake::fail_fault(SCARD_E_NOT_TRANSACTED));
  EXPECT_EQ(login(h), CKR_DEVICE_ERROR);
  pcsc_fake::clear_faults();
  EXPECT_EQ(login(h), CKR_USER_ALREADY_LOGGED_IN);
  EXPECT_EQ(user_tries(), tries);
}

} // namespace
