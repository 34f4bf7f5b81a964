#include <algorithm>
#include <cstring>

#include "module/tests/module_fixture.h"

namespace {

using namespace didavo_test;

CK_BBOOL yes = CK_TRUE, no = CK_FALSE;

std::vector<CK_ATTRIBUTE> data_template(CK_OBJECT_CLASS& cls, CK_BBOOL* token, CK_BBOOL* priv, const char* label)
{
  std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls},
                                 {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
                                 {CKA_VALUE, const_cast<char*>("payload"), 7}};
  if (token != nullptr)
    t.push_back({CKA_TOKEN, token, 1});
  if (priv != nullptr)
    t.push_back({CKA_PRIVATE, priv, 1});
  return t;
}

Bytes attribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type)
{
  CK_ATTRIBUTE a = {type, nullptr, 0};
  if (C_GetAttributeValue(h, o, &a, 1) != CKR_OK)
    return {};
  Bytes value(a.ulValueLen);
  a.pValue = value.data();
  EXPECT_EQ(C_GetAttributeValue(h, o, &a, 1), CKR_OK);
  return value;
}

TEST_F(ModuleTest, EveryNewSessionHasTheDomainParameters)
{
  one_token();
  CK_SESSION_HANDLE h = open(0);
  auto domain = find_class(h, CKO_DOMAIN_PARAMETERS);
  ASSERT_EQ(domain.size(), 21u);
  // A domain object is a session object: a search for session objects finds all of them.
  EXPECT_EQ(find(h, {{CKA_TOKEN, &no, 1}}).size(), 21u);
  EXPECT_TRUE(find(h, {{CKA_TOKEN, &yes, 1}}).empty());
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_OBJECT_CLASS cls = CKO_DOMAIN_PARAMETERS;
  auto exponents = find(h, {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &rsa, sizeof rsa}});
  ASSERT_EQ(exponents.size(), 3u);
  std::vector<Bytes> values;
  for (auto o : exponents)
    values.push_back(attribute(h, o, CKA_PUBLIC_EXPONENT));
  EXPECT_NE(std::find(values.begin(), values.end(), hex("01 00 01")), values.end());
  CK_KEY_TYPE gost = CKK_GOSTR3410;
  auto gost_sets = find(h, {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &gost, sizeof gost}});
  ASSERT_EQ(gost_sets.size(), 4u);
}

TEST_F(ModuleTest, CreateObjectDefaultsAndRefusals)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  CK_OBJECT_CLASS data = CKO_DATA;
  auto t = data_template(data, nullptr, nullptr, "memo");
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
  EXPECT_EQ(o & HANDLE_KIND_MASK, 0u);  // a session object
  EXPECT_EQ(attribute(h, o, CKA_TOKEN), hex("00"));
  EXPECT_EQ(attribute(h, o, CKA_MODIFIABLE), hex("01"));
  EXPECT_EQ(attribute(h, o, CKA_ID), hex("00"));
  EXPECT_EQ(attribute(h, o, CKA_LOCAL), hex("00"));
  EXPECT_EQ(attribute(h, o, CKA_LABEL), Bytes({'m', 'e', 'm', 'o'}));
  CK_ULONG size = 99;
  EXPECT_EQ(C_GetObjectSize(h, o, &size), CKR_OK);
  EXPECT_EQ(size, 0u);

  struct Case {
    const char* what;
    CK_OBJECT_CLASS cls;
    CK_BBOOL* token;
    CK_BBOOL* priv;
    CK_RV expected;
  };
  const Case cases[] = {
      {"token object, not private", CKO_DATA, &yes, &no, CKR_TEMPLATE_INCONSISTENT},
      {"token object in a public session", CKO_DATA, &yes, nullptr, CKR_USER_NOT_LOGGED_IN},
      {"private key", CKO_PRIVATE_KEY, nullptr, nullptr, CKR_FUNCTION_REJECTED},
      {"secret key", CKO_SECRET_KEY, nullptr, nullptr, CKR_FUNCTION_REJECTED},
      {"vendor class", 0x80000001, nullptr, nullptr, CKR_ATTRIBUTE_VALUE_INVALID},
  };
  for (const auto& c : cases) {
    CK_OBJECT_CLASS cls = c.cls;
    auto tc = data_template(cls, c.token, c.priv, "x");
    EXPECT_EQ(C_CreateObject(h, tc.data(), tc.size(), &o), c.expected) << c.what;
  }
  CK_ATTRIBUTE local[] = {{CKA_CLASS, &data, sizeof data}, {CKA_LOCAL, &yes, 1}};
  EXPECT_EQ(C_CreateObject(h, local, 2, &o), CKR_TEMPLATE_INCONSISTENT);
  CK_ATTRIBUTE unknown[] = {{CKA_CLASS, &data, sizeof data}, {0x7777, &yes, 1}};
  EXPECT_EQ(C_CreateObject(h, unknown, 2, &o), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(C_CreateObject(h, local, 0, &o), CKR_ARGUMENTS_BAD);
}

TEST_F(ModuleTest, AttributeValuesAndChanges)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  CK_OBJECT_CLASS data = CKO_DATA;
  auto t = data_template(data, nullptr, nullptr, "memo");
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
  char label[16] = {0};
  char small[2];
  CK_ATTRIBUTE get[] = {{CKA_LABEL, label, sizeof label}, {0x7777, nullptr, 0}, {CKA_VALUE, small, sizeof small},
                        {CKA_MODULUS, nullptr, 0}};
  EXPECT_EQ(C_GetAttributeValue(h, o, get, 4), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(get[0].ulValueLen, 4u);
  EXPECT_STREQ(label, "memo");
  EXPECT_EQ(get[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(get[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);  // too short: also "type invalid"
  EXPECT_EQ(get[3].ulValueLen, CK_UNAVAILABLE_INFORMATION);  // no attribute of a data object

  // What an object is cannot change: the whole template is refused and nothing changes; the class it
  // already has may be given again.
  CK_OBJECT_CLASS cert = CKO_CERTIFICATE;
  CK_ATTRIBUTE set[] = {{CKA_CLASS, &cert, sizeof cert}, {CKA_LABEL, const_cast<char*>("renamed"), 7}};
  ASSERT_EQ(C_SetAttributeValue(h, o, set, 2), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(attribute(h, o, CKA_CLASS), Bytes(reinterpret_cast<uint8_t*>(&data),
                                              reinterpret_cast<uint8_t*>(&data) + sizeof data));
  EXPECT_EQ(attribute(h, o, CKA_LABEL).size(), 4u);
  set[0].pValue = &data;
  ASSERT_EQ(C_SetAttributeValue(h, o, set, 2), CKR_OK);
  EXPECT_EQ(attribute(h, o, CKA_LABEL).size(), 7u);
  CK_ATTRIBUTE fixed[] = {{CKA_MODIFIABLE, &no, 1}};
  ASSERT_EQ(C_SetAttributeValue(h, o, fixed, 1), CKR_OK);
  EXPECT_EQ(C_SetAttributeValue(h, o, set, 2), CKR_FUNCTION_REJECTED);

  CK_OBJECT_HANDLE copy = 0;
  CK_ATTRIBUTE rename[] = {{CKA_LABEL, const_cast<char*>("copy"), 4}};
  ASSERT_EQ(C_CopyObject(h, o, rename, 1, &copy), CKR_OK);
  EXPECT_EQ(attribute(h, copy, CKA_LABEL), Bytes({'c', 'o', 'p', 'y'}));
  EXPECT_EQ(attribute(h, copy, CKA_VALUE).size(), 7u);
  ASSERT_EQ(C_DestroyObject(h, copy), CKR_OK);
  EXPECT_EQ(C_DestroyObject(h, copy), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ModuleTest, ObjectsBeforeAndAfterLogin)
{
  token->add_key_file(0);
  token->add_key_file(3);
  one_token();
  CK_SESSION_HANDLE h = open(1);
  CK_OBJECT_CLASS data = CKO_DATA;
  auto t = data_template(data, nullptr, nullptr, "session");
  CK_OBJECT_HANDLE session_obj = 0;
  ASSERT_EQ(C_CreateObject(h, t.data(), t.size(), &session_obj), CKR_OK);

  // Before login: session objects and domain parameters only.
  EXPECT_TRUE(find_class(h, CKO_PRIVATE_KEY).empty());
  EXPECT_EQ(find_class(h, CKO_DATA), std::vector<CK_OBJECT_HANDLE>{session_obj});
  EXPECT_EQ(find(h, {}).size(), 22u);

  ASSERT_EQ(login(h), CKR_OK);
  // A token data object: stored in a data file, handle range 01.
  auto stored = data_template(data, &yes, &yes, "stored");
  CK_OBJECT_HANDLE file_obj = 0;
  ASSERT_EQ(C_CreateObject(h, stored.data(), stored.size(), &file_obj), CKR_OK);
  EXPECT_EQ(file_obj & HANDLE_KIND_MASK, HANDLE_DATA);

  auto keys = find_class(h, CKO_PRIVATE_KEY);
  ASSERT_EQ(keys.size(), 2u);
  for (auto k : keys)
    EXPECT_EQ(k & HANDLE_KIND_MASK, HANDLE_PRIVATE);
  auto pubs = find_class(h, CKO_PUBLIC_KEY);
  ASSERT_EQ(pubs.size(), 2u);
  CK_OBJECT_HANDLE pub0 = 0 | HANDLE_PUBLIC;
  ASSERT_NE(std::find(pubs.begin(), pubs.end(), pub0), pubs.end());
  // The public key: X then Y, each little-endian, of the token's key.
  Bytes point = attribute(h, pub0, CKA_VALUE);
  ASSERT_EQ(point.size(), 64u);
  Bytes xy = token->key_of(0)->public_key();  // X then Y, each big-endian, as OpenSSL gives them
  ASSERT_EQ(xy.size(), 64u);
  Bytes expected(xy.rend() - 32, xy.rend());
  expected.insert(expected.end(), xy.rbegin(), xy.rbegin() + 32);
  EXPECT_EQ(point, expected);
  EXPECT_EQ(attribute(h, pub0, CKA_GOSTR3410_PARAMS), hex("06 07 2A 85 03 02 02 23 02"));
  EXPECT_EQ(attribute(h, 0 | HANDLE_PRIVATE, CKA_SIGN), hex("01"));

  // After logout the token objects are gone again.
  ASSERT_EQ(C_Logout(h), CKR_OK);
  EXPECT_TRUE(find_class(h, CKO_PRIVATE_KEY).empty());
  CK_ATTRIBUTE label[] = {{CKA_LABEL, nullptr, 0}};
  EXPECT_EQ(C_GetAttributeValue(h, file_obj, label, 1), CKR_OBJECT_HANDLE_INVALID);
  ASSERT_EQ(login(h), CKR_OK);
  auto files = find_class(h, CKO_DATA);
  EXPECT_NE(std::find(files.begin(), files.end(), file_obj), files.end());
  EXPECT_EQ(attribute(h, file_obj, CKA_LABEL), Bytes({'s', 't', 'o', 'r', 'e', 'd'}));

  // Destroying the token data object removes its file.
  ASSERT_EQ(C_DestroyObject(h, file_obj), CKR_OK);
  ASSERT_EQ(C_Logout(h), CKR_OK);
  ASSERT_EQ(login(h), CKR_OK);
  files = find_class(h, CKO_DATA);
  EXPECT_EQ(std::find(files.begin(), files.end(), file_obj), files.end());
}

TEST_F(ModuleTest, PrivateKeyAttributesSurviveALogin)
{
  token->add_key_file(1);
  one_token();
  CK_SESSION_HANDLE h = open(1);
  ASSERT_EQ(login(h), CKR_OK);
  ASSERT_EQ(find_class(h, CKO_PRIVATE_KEY).size(), 1u);
  CK_OBJECT_HANDLE priv = 1 | HANDLE_PRIVATE;
  CK_ATTRIBUTE set[] = {{CKA_LABEL, const_cast<char*>("signing key"), 11}, {CKA_SIGN, &no, 1}};
  ASSERT_EQ(C_SetAttributeValue(h, priv, set, 2), CKR_OK);
  ASSERT_EQ(C_Logout(h), CKR_OK);
  ASSERT_EQ(login(h), CKR_OK);
  auto found = find_class(h, CKO_PRIVATE_KEY);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(attribute(h, priv, CKA_LABEL).size(), 11u);
  EXPECT_EQ(attribute(h, priv, CKA_SIGN), hex("01"));  // derived from the key pair, never stored
  EXPECT_EQ(attribute(h, 1 | HANDLE_PUBLIC, CKA_LABEL).size(), 11u);  // the public key shares the record
}

TEST_F(ModuleTest, CopyAndDestroyTokenObjects)
{
  one_token();
  CK_SESSION_HANDLE a = open(1);
  CK_SESSION_HANDLE b = open(1);
  ASSERT_EQ(login(a), CKR_OK);
  CK_OBJECT_CLASS data = CKO_DATA;
  auto stored = data_template(data, &yes, &yes, "stored");
  CK_OBJECT_HANDLE file_obj = 0;
  ASSERT_EQ(C_CreateObject(a, stored.data(), stored.size(), &file_obj), CKR_OK);
  // A copy with CKA_TOKEN FALSE stays in the session; one with the token flag kept writes a new file.
  CK_ATTRIBUTE session_copy[] = {{CKA_TOKEN, &no, 1}};
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_EQ(C_CopyObject(a, file_obj, session_copy, 1, &copy), CKR_OK);
  EXPECT_EQ(copy & HANDLE_KIND_MASK, 0u);
  CK_OBJECT_HANDLE second_file = 0;
  ASSERT_EQ(C_CopyObject(a, file_obj, nullptr, 0, &second_file), CKR_OK);
  EXPECT_EQ(second_file & HANDLE_KIND_MASK, HANDLE_DATA);
  EXPECT_NE(second_file, file_obj);
  EXPECT_EQ(attribute(a, second_file, CKA_LABEL), Bytes({'s', 't', 'o', 'r', 'e', 'd'}));
  // The token object is shared by the token's sessions; destroying it takes it out of their running
  // searches, which go on with everything else (the destroying session's own search too).
  const CK_OBJECT_CLASS data_class = CKO_DATA;
  const std::vector<CK_ATTRIBUTE> of_data = {{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&data_class), sizeof data_class}};
  std::vector<CK_OBJECT_HANDLE> before = find(b, of_data);
  ASSERT_EQ(std::count(before.begin(), before.end(), second_file), 1);
  std::vector<CK_OBJECT_HANDLE> after = before;
  after.erase(std::find(after.begin(), after.end(), second_file));
  ASSERT_EQ(C_FindObjectsInit(b, const_cast<CK_ATTRIBUTE*>(of_data.data()), 1), CKR_OK);
  ASSERT_EQ(C_FindObjectsInit(a, nullptr, 0), CKR_OK);
  ASSERT_EQ(C_DestroyObject(a, second_file), CKR_OK);
  CK_OBJECT_HANDLE out[16];
  CK_ULONG got = 0;
  ASSERT_EQ(C_FindObjects(b, out, 16, &got), CKR_OK);
  EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(out, out + got), after);
  EXPECT_EQ(C_FindObjectsFinal(b), CKR_OK);
  std::vector<CK_OBJECT_HANDLE> rest;
  do {
    ASSERT_EQ(C_FindObjects(a, out, 16, &got), CKR_OK);
    rest.insert(rest.end(), out, out + got);
  } while (got != 0);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), second_file), 0);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), file_obj), 1);
  EXPECT_EQ(C_FindObjectsFinal(a), CKR_OK);
  CK_ATTRIBUTE label[] = {{CKA_LABEL, nullptr, 0}};
  EXPECT_EQ(C_GetAttributeValue(b, second_file, label, 1), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(C_GetAttributeValue(b, file_obj, label, 1), CKR_OK);
  // Session objects belong to their session.
  EXPECT_EQ(C_GetAttributeValue(b, copy, label, 1), CKR_OBJECT_HANDLE_INVALID);
}

// A read-only session reads the token and keeps session objects of its own; the token itself changes
// only through a read-write session. (A browser that read a key's CKA_TOKEN while another application's
// logout hid the key took it for one of its session keys and destroyed it through its read-only session.)
TEST_F(ModuleTest, AReadOnlySessionNeverChangesTheToken)
{
  token->add_key_file(0);
  one_token();
  CK_SESSION_HANDLE rw = open(1);
  CK_SESSION_HANDLE ro = open(1, false);
  ASSERT_EQ(login(rw), CKR_OK);
  CK_OBJECT_CLASS data = CKO_DATA;
  auto stored = data_template(data, &yes, &yes, "stored");
  CK_OBJECT_HANDLE file_obj = 0;
  ASSERT_EQ(C_CreateObject(rw, stored.data(), stored.size(), &file_obj), CKR_OK);
  const CK_OBJECT_HANDLE key = 0 | HANDLE_PRIVATE;
  ASSERT_EQ(find_class(ro, CKO_PRIVATE_KEY), std::vector<CK_OBJECT_HANDLE>{key});

  CK_OBJECT_HANDLE made = 0;
  EXPECT_EQ(C_CreateObject(ro, stored.data(), stored.size(), &made), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(C_CopyObject(ro, file_obj, nullptr, 0, &made), CKR_SESSION_READ_ONLY);
  CK_ATTRIBUTE label[] = {{CKA_LABEL, const_cast<char*>("renamed"), 7}};
  EXPECT_EQ(C_SetAttributeValue(ro, file_obj, label, 1), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(C_DestroyObject(ro, key), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(C_DestroyObject(ro, file_obj), CKR_SESSION_READ_ONLY);
  // Its own session objects, copies of token objects among them, are its to make and destroy.
  auto session_only = data_template(data, &no, &no, "session");
  ASSERT_EQ(C_CreateObject(ro, session_only.data(), session_only.size(), &made), CKR_OK);
  EXPECT_EQ(C_DestroyObject(ro, made), CKR_OK);
  CK_ATTRIBUTE to_session[] = {{CKA_TOKEN, &no, 1}};
  ASSERT_EQ(C_CopyObject(ro, file_obj, to_session, 1, &made), CKR_OK);
  EXPECT_EQ(C_DestroyObject(ro, made), CKR_OK);

  // Nothing changed on the token: a new login still finds the key and the data object as they were.
  ASSERT_EQ(C_Logout(rw), CKR_OK);
  ASSERT_EQ(login(rw), CKR_OK);
  EXPECT_EQ(find_class(rw, CKO_PRIVATE_KEY), std::vector<CK_OBJECT_HANDLE>{key});
  EXPECT_EQ(find_class(rw, CKO_DATA), std::vector<CK_OBJECT_HANDLE>{file_obj});
  EXPECT_EQ(attribute(rw, file_obj, CKA_LABEL), Bytes({'s', 't', 'o', 'r', 'e', 'd'}));
  EXPECT_EQ(C_DestroyObject(rw, file_obj), CKR_OK);
}

TEST(TokenObjectRecord, RoundTrip)
{
  ASSERT_EQ(objs_init(), 0u);
  obj* o = nullptr;
  ASSERT_EQ(obj_create(&o), 0u);
  CK_ULONG cls = CKO_CERTIFICATE;
  CK_BBOOL t = CK_TRUE;
  ASSERT_EQ(int_attr_set_value(o, ATTR_CLASS, &cls, sizeof cls), 0u);
  ASSERT_EQ(int_attr_set_value(o, ATTR_TOKEN, &t, 1), 0u);
  ASSERT_EQ(int_attr_set_value(o, ATTR_LABEL, "cert", 4), 0u);
  ASSERT_EQ(int_attr_set_value(o, ATTR_SIGN, &t, 1), 0u);
  uint8_t* raw = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(obj2raw(o, &raw, &len, false), 0u);
  // count 4, then {type, length, value} in the host's byte order.
  EXPECT_EQ(len, 4u + (8 + 8) + (8 + 1) + (8 + 4) + (8 + 1));
  EXPECT_EQ(Bytes(raw, raw + 4), hex("04 00 00 00"));
  EXPECT_EQ(Bytes(raw + 4, raw + 20), hex("00 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00"));
  free(raw);
  // Key mode leaves out what the key pair itself gives.
  ASSERT_EQ(obj2raw(o, &raw, &len, true), 0u);
  EXPECT_EQ(len, 4u + 8 + 4);
  free(raw);
  obj_destroy(o);
  objs_finalize();
}

TEST_F(ModuleTest, TokenObjectRecordsAsStored)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  slot_rec* slot = get_slot(1);
  session* s = get_session(h);
  struct Case {
    const char* what;
    Bytes record;
    uint32_t expected;
  };
  const Case cases[] = {
      {"class in 4 bytes", hex("01 00 00 00 00 00 00 00 04 00 00 00 01 00 00 00"), 0},
      {"class in 8 bytes", hex("01 00 00 00 00 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00"), 0},
      {"second record runs past the end", hex("02 00 00 00 00 00 00 00 04 00 00 00 01 00 00 00 03 00 00 00 09 00 00 00 41"),
       RC_BAD_STATE},
      {"empty", hex("00 00 00 00"), 0},
      {"unknown attribute", hex("01 00 00 00 77 77 00 00 01 00 00 00 01"), CKR_ATTRIBUTE_TYPE_INVALID},
  };
  for (const auto& c : cases) {
    obj* o = nullptr;
    CK_OBJECT_HANDLE handle = 0;
    uint32_t rc = raw2obj(s, slot, 5, c.record.data(), static_cast<uint32_t>(c.record.size()), false, &o, &handle);
    EXPECT_EQ(rc, c.expected) << c.what;
    if (rc != 0 || c.record.size() <= 4)
      continue;
    Bytes cls = attribute(h, handle, CKA_CLASS);
    EXPECT_EQ(cls, hex("01 00 00 00 00 00 00 00")) << c.what;  // CKO_CERTIFICATE as an 8-byte CK_ULONG
    EXPECT_EQ(attribute(h, handle, CKA_OBJECT_ID), hex("05 00 00 00 00 00 00 00")) << c.what;
    EXPECT_EQ(attribute(h, handle, CKA_PRIVATE), hex("01")) << c.what;
  }
}

TEST_F(ModuleTest, SearchState)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  CK_OBJECT_HANDLE out[4];
  CK_ULONG got = 0;
  EXPECT_EQ(C_FindObjects(h, out, 4, &got), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_OK);
  EXPECT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_OPERATION_ACTIVE);
  EXPECT_EQ(C_FindObjects(h, nullptr, 4, &got), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_FindObjects(h, out, 4, nullptr), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(C_FindObjects(h, out, 4, &got), CKR_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(C_FindObjectsInit(h, nullptr, 2), CKR_OPERATION_ACTIVE);
  ASSERT_EQ(C_FindObjectsFinal(h), CKR_OK);
  EXPECT_EQ(C_FindObjectsInit(h, nullptr, 2), CKR_ARGUMENTS_BAD);
}

TEST_F(ModuleTest, TokenAdministration)
{
  token->add_key_file(0);
  one_token();
  CK_SESSION_HANDLE h = open(1);
  // No token change while a session is open.
  pcsc_fake::clear_transcript();
  EXPECT_EQ(C_InitToken(1, text(USER_PIN), USER_PIN.size(), nullptr), CKR_SESSION_EXISTS);
  EXPECT_TRUE(pcsc_fake::transcript().empty());  // nothing was sent to the token
  const std::string new_pin = "24682468";
  EXPECT_EQ(C_SetPIN(h, nullptr, 0, text(new_pin), new_pin.size()), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_SetPIN(h, text(USER_PIN), USER_PIN.size(), text(new_pin), 0), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(C_SetPIN(h, text(SO_PIN), SO_PIN.size(), text(new_pin), new_pin.size()), CKR_PIN_INCORRECT);
  CK_SESSION_HANDLE read_only = open(1, false);
  pcsc_fake::clear_transcript();
  EXPECT_EQ(C_SetPIN(read_only, text(USER_PIN), USER_PIN.size(), text(new_pin), new_pin.size()), CKR_SESSION_READ_ONLY);
  EXPECT_TRUE(pcsc_fake::transcript().empty());
  ASSERT_EQ(C_CloseSession(read_only), CKR_OK);
  ASSERT_EQ(C_SetPIN(h, text(USER_PIN), USER_PIN.size(), text(new_pin), new_pin.size()), CKR_OK);
  EXPECT_FALSE(token->secret(cardsim::VuderCard::USER_PIN).verified);  // a public session leaves nothing verified
  EXPECT_EQ(login(h), CKR_PIN_INCORRECT);
  ASSERT_EQ(C_Login(h, CKU_USER, text(new_pin), new_pin.size()), CKR_OK);
  EXPECT_EQ(C_InitPIN(h, text(USER_PIN), USER_PIN.size()), CKR_USER_NOT_LOGGED_IN);
  // In a user session the PIN changes without the old one.
  ASSERT_EQ(C_SetPIN(h, nullptr, 0, text(USER_PIN), USER_PIN.size()), CKR_OK);
  ASSERT_EQ(C_Logout(h), CKR_OK);
  // The SO sets the user PIN.
  ASSERT_EQ(login(h, CKU_SO), CKR_OK);
  ASSERT_EQ(C_InitPIN(h, text(new_pin), new_pin.size()), CKR_OK);
  ASSERT_EQ(C_Logout(h), CKR_OK);
  ASSERT_EQ(C_Login(h, CKU_USER, text(new_pin), new_pin.size()), CKR_OK);
  ASSERT_EQ(C_CloseSession(h), CKR_OK);

  // C_InitToken checks the user PIN, not the SO PIN, and wipes the keys.
  EXPECT_EQ(C_InitToken(1, text(SO_PIN), SO_PIN.size(), nullptr), CKR_PIN_INCORRECT);
  ASSERT_EQ(C_InitToken(1, text(new_pin), new_pin.size(), nullptr), CKR_OK);
  h = open(1);
  ASSERT_EQ(C_Login(h, CKU_USER, text(new_pin), new_pin.size()), CKR_OK);
  auto keys = find_class(h, CKO_PRIVATE_KEY);
  for (auto k : keys)  // a deactivated key pair can only show as a placeholder
    EXPECT_NE(attribute(h, k, CKA_CLASS), hex("03 00 00 00 00 00 00 00"));
}

}  // namespace
