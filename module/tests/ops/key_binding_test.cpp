// Secret keys whose value lives only in the crypto library: such a key is reached only through the
// object that owns it, never through an id a caller wrote (CKA_OBJECT_ID shows it), no copy, new
// object or change turns another object into one, and the key goes with its object and its session.
#include "module/tests/ops/ops_support.h"

extern "C" {
#include "modcrypto/keylist.h"
#include "module/src/ops/ops.h"
}

namespace {

using namespace ops_test;

constexpr CK_MECHANISM_TYPE GOST28147_CBC = 0xA3A00012;

CK_OBJECT_HANDLE generate(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ)
{
  CK_MECHANISM gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(C_GenerateKey(h, &gen, templ.data(), templ.size(), &key), CKR_OK);
  return key;
}

CK_ULONG ulong_of(const Bytes& b)
{
  CK_ULONG v = 0;
  EXPECT_EQ(b.size(), sizeof v);
  if (b.size() == sizeof v)
    std::memcpy(&v, b.data(), sizeof v);
  return v;
}

bool in_key_list(CK_ULONG id)
{
  return klist_get_node(static_cast<int32_t>(id), nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                        nullptr, nullptr) == CR_OK;
}

class KeyBinding : public OpsTest {
protected:
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE victim = 0, kek = 0;
  Bytes victim_id;

  // A sensitive, non-extractable key of a logged-in session and a key-encryption key beside it.
  void victim_and_kek()
  {
    one_token();
    h = user_session();
    victim = generate(h, {attr(CKA_TOKEN, FALSE_V)});
    kek = generate(h, {attr(CKA_TOKEN, FALSE_V), attr(CKA_WRAP, TRUE_V)});
    victim_id = attribute(h, victim, CKA_OBJECT_ID);
    ASSERT_EQ(victim_id.size(), sizeof(CK_ULONG));
  }
  CK_RV wrap_victim(CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key)
  {
    CK_MECHANISM m = {CKM_GOST28147_KEY_WRAP, nullptr, 0};
    Bytes out(44);
    CK_ULONG n = out.size();
    return C_WrapKey(h, &m, wrapping, key, out.data(), &n);
  }
  std::vector<CK_OBJECT_HANDLE> secret_keys_with_victims_id()
  {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    return find(h, {{CKA_CLASS, &cls, sizeof cls}, bytes_attr(CKA_OBJECT_ID, victim_id)});
  }
  // An object that claims the victim's library key, put into a session's table the way the module
  // stores any object: what a forged copy or template would have made.
  CK_OBJECT_HANDLE plant_look_alike(CK_SESSION_HANDLE in)
  {
    obj* o = nullptr;
    EXPECT_EQ(obj_create(&o), 0u);
    CK_ULONG cls = CKO_SECRET_KEY, type = CKK_GOST28147, bits = 256;
    auto set = [&](CK_ATTRIBUTE_TYPE t, const void* v, CK_ULONG n) {
      EXPECT_EQ(int_attr_set_value(o, attr_index(t), v, n), 0u);
    };
    set(CKA_CLASS, &cls, sizeof cls);
    set(CKA_KEY_TYPE, &type, sizeof type);
    set(CKA_VALUE_BITS, &bits, sizeof bits);
    set(CKA_OBJECT_ID, victim_id.data(), victim_id.size());
    for (CK_ATTRIBUTE_TYPE t : {CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_EXTRACTABLE})
      set(t, &TRUE_V, 1);
    set(CKA_TOKEN, &FALSE_V, 1);
    session* s = get_session(in);
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(obj_put(s, get_slot(s->slot_id), o, &handle), 0u);
    return handle;
  }
};

// The victim's own wrap is refused and it shows no value; a plain data object copied with a template
// that names a secret key, the victim's library id or a looser key rule is refused, and no second
// object ever names the victim's library key.
TEST_F(KeyBinding, ForgedCopyReadsNoKeyOut)
{
  victim_and_kek();
  EXPECT_EQ(wrap_victim(kek, victim), CKR_KEY_UNEXTRACTABLE);
  CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
  EXPECT_EQ(C_GetAttributeValue(h, victim, &value, 1), CKR_ATTRIBUTE_TYPE_INVALID);

  CK_OBJECT_CLASS data_class = CKO_DATA, secret = CKO_SECRET_KEY;
  CK_KEY_TYPE gost = CKK_GOST28147;
  std::string label = "plain";
  CK_OBJECT_HANDLE data = create(h, {attr(CKA_CLASS, data_class), {CKA_LABEL, label.data(), label.size()}});
  Bytes chosen(32, 0x42);
  std::vector<CK_OBJECT_HANDLE> data_objects = find_class(h, CKO_DATA);
  const std::vector<std::vector<CK_ATTRIBUTE>> forged = {
      {attr(CKA_CLASS, secret), attr(CKA_KEY_TYPE, gost), bytes_attr(CKA_OBJECT_ID, victim_id),
       attr(CKA_EXTRACTABLE, TRUE_V)},
      {attr(CKA_CLASS, secret), attr(CKA_KEY_TYPE, gost), bytes_attr(CKA_VALUE, chosen), attr(CKA_WRAP, TRUE_V)},
      {attr(CKA_CLASS, secret)},
      {attr(CKA_KEY_TYPE, gost)},
      {bytes_attr(CKA_OBJECT_ID, victim_id)},
      {attr(CKA_EXTRACTABLE, TRUE_V)},
      {attr(CKA_ALWAYS_SENSITIVE, TRUE_V)},
      {attr(CKA_NEVER_EXTRACTABLE, TRUE_V)},
  };
  for (size_t i = 0; i < forged.size(); i++) {
    std::vector<CK_ATTRIBUTE> t = forged[i];
    CK_OBJECT_HANDLE copy = 0;
    EXPECT_EQ(C_CopyObject(h, data, t.data(), t.size(), &copy), CKR_ATTRIBUTE_READ_ONLY) << "template " << i;
  }
  EXPECT_EQ(secret_keys_with_victims_id(), std::vector<CK_OBJECT_HANDLE>{victim});
  EXPECT_EQ(find_class(h, CKO_DATA), data_objects);  // no copy was left behind

  // A copy that keeps what its source is still works, and stays what its source is.
  std::string other = "copied";
  std::vector<CK_ATTRIBUTE> relabel = {{CKA_LABEL, other.data(), other.size()}, attr(CKA_CLASS, data_class)};
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_EQ(C_CopyObject(h, data, relabel.data(), relabel.size(), &copy), CKR_OK);
  EXPECT_EQ(ulong_of(attribute(h, copy, CKA_CLASS)), CKO_DATA);
  EXPECT_EQ(attribute(h, copy, CKA_LABEL), Bytes(other.begin(), other.end()));
  EXPECT_EQ(wrap_victim(kek, victim), CKR_KEY_UNEXTRACTABLE);
}

// The same through C_CreateObject and C_SetAttributeValue: no new object is a secret key or claims
// the key rules only the module sets, and what an object is or how protected a key is cannot be
// changed; a refused template changes nothing.
TEST_F(KeyBinding, CreateAndSetForgeNoKey)
{
  victim_and_kek();
  CK_OBJECT_CLASS data_class = CKO_DATA, secret = CKO_SECRET_KEY;
  CK_KEY_TYPE gost = CKK_GOST28147;
  struct CreateCase {
    std::vector<CK_ATTRIBUTE> templ;
    CK_RV expected;
  };
  const std::vector<CreateCase> creates = {
      {{attr(CKA_CLASS, secret), attr(CKA_KEY_TYPE, gost), bytes_attr(CKA_OBJECT_ID, victim_id),
        attr(CKA_EXTRACTABLE, TRUE_V)},
       CKR_FUNCTION_REJECTED},
      {{attr(CKA_CLASS, data_class), attr(CKA_ALWAYS_SENSITIVE, TRUE_V)}, CKR_ATTRIBUTE_READ_ONLY},
      {{attr(CKA_CLASS, data_class), attr(CKA_NEVER_EXTRACTABLE, TRUE_V)}, CKR_ATTRIBUTE_READ_ONLY},
  };
  for (size_t i = 0; i < creates.size(); i++) {
    std::vector<CK_ATTRIBUTE> t = creates[i].templ;
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(C_CreateObject(h, t.data(), t.size(), &o), creates[i].expected) << "template " << i;
  }

  // A data object may carry any id: it names no key.
  std::string label = "before";
  CK_OBJECT_HANDLE data =
      create(h, {attr(CKA_CLASS, data_class), bytes_attr(CKA_OBJECT_ID, victim_id), {CKA_LABEL, label.data(), label.size()}});
  std::string new_label = "after";
  CK_ULONG other_id = ulong_of(victim_id) + 1;
  const std::vector<std::vector<CK_ATTRIBUTE>> refused = {
      {attr(CKA_CLASS, secret)},
      {attr(CKA_KEY_TYPE, gost)},
      {attr(CKA_OBJECT_ID, other_id)},
      {{CKA_LABEL, new_label.data(), new_label.size()}, attr(CKA_CLASS, secret)},
      {attr(CKA_EXTRACTABLE, TRUE_V)},
  };
  for (size_t i = 0; i < refused.size(); i++) {
    std::vector<CK_ATTRIBUTE> t = refused[i];
    EXPECT_EQ(C_SetAttributeValue(h, data, t.data(), t.size()), CKR_ATTRIBUTE_READ_ONLY) << "template " << i;
  }
  EXPECT_EQ(ulong_of(attribute(h, data, CKA_CLASS)), CKO_DATA);
  EXPECT_EQ(attribute(h, data, CKA_LABEL), Bytes(label.begin(), label.end()));
  EXPECT_EQ(attribute(h, data, CKA_OBJECT_ID), victim_id);
  // The values an object already holds may be given again.
  std::vector<CK_ATTRIBUTE> same = {attr(CKA_CLASS, data_class), bytes_attr(CKA_OBJECT_ID, victim_id),
                                    {CKA_LABEL, new_label.data(), new_label.size()}};
  EXPECT_EQ(C_SetAttributeValue(h, data, same.data(), same.size()), CKR_OK);
  EXPECT_EQ(attribute(h, data, CKA_LABEL), Bytes(new_label.begin(), new_label.end()));
  // Generated keys cannot be changed at all.
  std::vector<CK_ATTRIBUTE> loosen = {attr(CKA_EXTRACTABLE, TRUE_V)};
  EXPECT_EQ(C_SetAttributeValue(h, victim, loosen.data(), loosen.size()), CKR_FUNCTION_REJECTED);
  EXPECT_EQ(secret_keys_with_victims_id(), std::vector<CK_OBJECT_HANDLE>{victim});
  EXPECT_EQ(wrap_victim(kek, victim), CKR_KEY_UNEXTRACTABLE);
}

// A key that can be changed only becomes more protected: sensitive stays sensitive, and the key
// rules only the module sets are never set by a caller. (CKA_EXTRACTABLE is set at creation only.)
TEST_F(OpsTest, KeyRulesOnlyTighten)
{
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys({{CKK_GOST28147, Bytes(32, 0x3A), {}}}, &h);
  CK_OBJECT_HANDLE key = keys[0];
  struct Step {
    CK_ATTRIBUTE_TYPE type;
    CK_BBOOL* value;
    CK_RV expected;
  };
  const Step steps[] = {
      {CKA_SENSITIVE, &TRUE_V, CKR_OK},
      {CKA_SENSITIVE, &FALSE_V, CKR_ATTRIBUTE_READ_ONLY},
      {CKA_ALWAYS_SENSITIVE, &TRUE_V, CKR_ATTRIBUTE_READ_ONLY},
      {CKA_NEVER_EXTRACTABLE, &TRUE_V, CKR_ATTRIBUTE_READ_ONLY},
      {CKA_ALWAYS_SENSITIVE, &FALSE_V, CKR_ATTRIBUTE_READ_ONLY},
  };
  for (const Step& step : steps) {
    CK_ATTRIBUTE a = {step.type, step.value, 1};
    EXPECT_EQ(C_SetAttributeValue(h, key, &a, 1), step.expected) << std::hex << step.type << " " << int(*step.value);
  }
  EXPECT_EQ(attribute(h, key, CKA_SENSITIVE), Bytes{CK_TRUE});
  EXPECT_TRUE(attribute(h, key, CKA_ALWAYS_SENSITIVE).empty());
  EXPECT_TRUE(attribute(h, key, CKA_NEVER_EXTRACTABLE).empty());
}

// An object that only names the victim's library id reaches no key: no cipher, MAC or wrap takes
// it, and destroying it leaves the victim's key to the session that owns it.
TEST_F(KeyBinding, LookAlikeReachesAndDestroysNoKey)
{
  victim_and_kek();
  Bytes data(32, 0x17), iv(8, 1);
  Bytes before = encrypt(h, GOST28147_CBC, victim, data, iv);
  ASSERT_EQ(before.size(), data.size());

  CK_SESSION_HANDLE other = open(1);
  CK_OBJECT_HANDLE look_alike = plant_look_alike(other);
  CK_MECHANISM cbc = {GOST28147_CBC, iv.data(), iv.size()};
  EXPECT_EQ(C_EncryptInit(other, &cbc, look_alike), CKR_KEY_TYPE_INCONSISTENT);
  CK_MECHANISM mac = {CKM_GOST28147_MAC, nullptr, 0};
  EXPECT_EQ(C_SignInit(other, &mac, look_alike), CKR_KEY_TYPE_INCONSISTENT);
  CK_OBJECT_HANDLE other_kek = generate(other, {attr(CKA_TOKEN, FALSE_V), attr(CKA_WRAP, TRUE_V)});
  CK_OBJECT_HANDLE extractable = generate(other, {attr(CKA_TOKEN, FALSE_V), attr(CKA_EXTRACTABLE, TRUE_V)});
  CK_MECHANISM wrap = {CKM_GOST28147_KEY_WRAP, nullptr, 0};
  Bytes out(44);
  CK_ULONG n = out.size();
  EXPECT_EQ(C_WrapKey(other, &wrap, other_kek, look_alike, out.data(), &n), CKR_TEMPLATE_INCONSISTENT);
  n = out.size();
  EXPECT_EQ(C_WrapKey(other, &wrap, look_alike, extractable, out.data(), &n), CKR_WRAPPING_KEY_TYPE_INCONSISTENT);

  ASSERT_EQ(C_DestroyObject(other, look_alike), CKR_OK);
  EXPECT_TRUE(in_key_list(ulong_of(victim_id)));
  EXPECT_EQ(encrypt(h, GOST28147_CBC, victim, data, iv), before);
}

// A session's library keys are wiped when the session goes, however it goes; another session's key
// stays.
TEST_F(KeyBinding, KeysGoWithTheirSession)
{
  victim_and_kek();  // h stays open throughout: its key must survive the others' closing
  CK_ULONG kept = ulong_of(victim_id);
  enum Closer { CloseSession, CloseAllSessions, Finalize };
  for (Closer closer : {CloseSession, CloseAllSessions, Finalize}) {
    CK_SESSION_HANDLE s = open(1);
    CK_OBJECT_HANDLE key = generate(s, {attr(CKA_TOKEN, FALSE_V)});
    CK_ULONG id = ulong_of(attribute(s, key, CKA_OBJECT_ID));
    ASSERT_TRUE(in_key_list(id));
    switch (closer) {
    case CloseSession:
      ASSERT_EQ(C_CloseSession(s), CKR_OK);
      EXPECT_TRUE(in_key_list(kept));
      break;
    case CloseAllSessions:
      ASSERT_EQ(C_CloseAllSessions(1), CKR_OK);
      break;
    case Finalize:
      ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
      break;
    }
    EXPECT_FALSE(in_key_list(id)) << "closer " << closer;
    if (closer == CloseAllSessions) {
      EXPECT_FALSE(in_key_list(kept));
      h = user_session();
      victim = generate(h, {attr(CKA_TOKEN, FALSE_V)});
      kept = ulong_of(attribute(h, victim, CKA_OBJECT_ID));
    }
  }
  EXPECT_FALSE(in_key_list(kept));
}

// The victim's key is used up by its own session only: a destroyed key leaves the key list.
TEST_F(KeyBinding, DestroyedKeyLeavesTheKeyList)
{
  victim_and_kek();
  ASSERT_TRUE(in_key_list(ulong_of(victim_id)));
  ASSERT_EQ(C_DestroyObject(h, victim), CKR_OK);
  EXPECT_FALSE(in_key_list(ulong_of(victim_id)));
}

// A key destroyed while its own session's operation holds it: the destroy succeeds, the operation
// runs to its end, and the key is wiped from the key list when the operation lets it go, however the
// operation ends, not kept until the module is finalised.
TEST_F(KeyBinding, KeyDestroyedInUseGoesWhenItsOperationEnds)
{
  one_token();
  h = user_session();
  enum Ending { EncryptFinal, DecryptFinal, SignFinal, CloseSession };
  for (Ending ending : {EncryptFinal, DecryptFinal, SignFinal, CloseSession}) {
    CK_SESSION_HANDLE s = ending == CloseSession ? open(1) : h;
    CK_OBJECT_HANDLE key = generate(s, {attr(CKA_TOKEN, FALSE_V)});
    CK_ULONG id = ulong_of(attribute(s, key, CKA_OBJECT_ID));
    ASSERT_TRUE(in_key_list(id));
    Bytes iv(8, 0x42), data(8, 0x17), out(8);
    CK_MECHANISM cbc = {GOST28147_CBC, iv.data(), iv.size()};
    CK_MECHANISM mac = {CKM_GOST28147_MAC, nullptr, 0};
    CK_ULONG n = out.size();
    switch (ending) {
    case EncryptFinal: case CloseSession: ASSERT_EQ(C_EncryptInit(s, &cbc, key), CKR_OK); break;
    case DecryptFinal: ASSERT_EQ(C_DecryptInit(s, &cbc, key), CKR_OK); break;
    case SignFinal: ASSERT_EQ(C_SignInit(s, &mac, key), CKR_OK); break;
    }
    ASSERT_EQ(C_DestroyObject(s, key), CKR_OK) << "ending " << ending;
    CK_ATTRIBUTE probe = {CKA_CLASS, nullptr, 0};
    EXPECT_EQ(C_GetAttributeValue(s, key, &probe, 1), CKR_OBJECT_HANDLE_INVALID);
    switch (ending) {
    case EncryptFinal: case CloseSession:
      EXPECT_EQ(C_EncryptUpdate(s, data.data(), data.size(), out.data(), &n), CKR_OK);
      break;
    case DecryptFinal: EXPECT_EQ(C_DecryptUpdate(s, data.data(), data.size(), out.data(), &n), CKR_OK); break;
    case SignFinal: EXPECT_EQ(C_SignUpdate(s, data.data(), data.size()), CKR_OK); break;
    }
    EXPECT_TRUE(in_key_list(id)) << "the running operation still holds the key, ending " << ending;
    n = out.size();
    switch (ending) {
    case EncryptFinal: ASSERT_EQ(C_EncryptFinal(s, out.data(), &n), CKR_OK); break;
    case DecryptFinal: ASSERT_EQ(C_DecryptFinal(s, out.data(), &n), CKR_OK); break;
    case SignFinal: ASSERT_EQ(C_SignFinal(s, out.data(), &n), CKR_OK); break;
    case CloseSession: ASSERT_EQ(C_CloseSession(s), CKR_OK); break;
    }
    EXPECT_FALSE(in_key_list(id)) << "ending " << ending;
  }
}

}  // namespace
