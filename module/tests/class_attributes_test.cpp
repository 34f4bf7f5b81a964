// Every object answers the attributes PKCS#11 gives each object of its class (storage objects,
// data objects, certificates, keys, domain parameters): clients read them from every object they
// list and skip or refuse an object that lacks one. A table of objects and the attribute lists of
// their class.
#include <cstring>

#include "module/tests/module_fixture.h"

namespace {

using namespace didavo_test;

using Types = std::vector<CK_ATTRIBUTE_TYPE>;

const Types STORAGE = {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_COPYABLE, CKA_DESTROYABLE};
const Types DATA = {CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE};
const Types CERTIFICATE = {CKA_CERTIFICATE_TYPE,
                           CKA_TRUSTED,
                           CKA_CERTIFICATE_CATEGORY,
                           CKA_START_DATE,
                           CKA_END_DATE,
                           CKA_PUBLIC_KEY_INFO,
                           CKA_SUBJECT,
                           CKA_ID,
                           CKA_ISSUER,
                           CKA_SERIAL_NUMBER,
                           CKA_VALUE,
                           CKA_URL,
                           CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
                           CKA_HASH_OF_ISSUER_PUBLIC_KEY,
                           CKA_JAVA_MIDP_SECURITY_DOMAIN,
                           CKA_NAME_HASH_ALGORITHM};
const Types KEY = {CKA_KEY_TYPE, CKA_ID, CKA_START_DATE, CKA_END_DATE, CKA_DERIVE, CKA_LOCAL, CKA_KEY_GEN_MECHANISM};
const Types PUBLIC_KEY = {CKA_SUBJECT, CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER,
                          CKA_WRAP,    CKA_TRUSTED, CKA_PUBLIC_KEY_INFO};
const Types PRIVATE_KEY = {CKA_SUBJECT,          CKA_SENSITIVE,         CKA_DECRYPT,           CKA_SIGN,
                           CKA_SIGN_RECOVER,     CKA_UNWRAP,            CKA_EXTRACTABLE,       CKA_ALWAYS_SENSITIVE,
                           CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED, CKA_ALWAYS_AUTHENTICATE, CKA_PUBLIC_KEY_INFO};
const Types SECRET_KEY = {CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT,     CKA_SIGN,           CKA_VERIFY,
                          CKA_WRAP,      CKA_UNWRAP,  CKA_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED, CKA_TRUSTED};
const Types DOMAIN = {CKA_KEY_TYPE, CKA_LOCAL};

Types joined(std::initializer_list<const Types*> parts)
{
  Types all;
  for (const Types* p : parts)
    all.insert(all.end(), p->begin(), p->end());
  return all;
}

CK_BBOOL yes = CK_TRUE, no = CK_FALSE;

class ClassAttributes : public ModuleTest {
protected:
  Bytes attribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, CK_RV* rv_out = nullptr)
  {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    CK_RV rv = C_GetAttributeValue(h, o, &a, 1);
    if (rv_out != nullptr)
      *rv_out = rv;
    if (rv != CKR_OK)
      return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(C_GetAttributeValue(h, o, &a, 1), CKR_OK);
    return value;
  }
  // Every attribute of the list can be read from the object.
  void expect_answers(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, const Types& types, const std::string& what)
  {
    for (CK_ATTRIBUTE_TYPE type : types) {
      CK_RV rv = CKR_OK;
      attribute(h, o, type, &rv);
      EXPECT_EQ(rv, CKR_OK) << what << ": attribute 0x" << std::hex << type;
    }
  }
  CK_OBJECT_HANDLE create(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ)
  {
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(C_CreateObject(h, templ.data(), templ.size(), &o), CKR_OK);
    return o;
  }
  CK_RV key_pair(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> pub_extra, std::vector<CK_ATTRIBUTE> priv_extra,
                 CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv)
  {
    CK_MECHANISM m = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    std::vector<CK_ATTRIBUTE> pub_t = {{CKA_TOKEN, &yes, 1}};
    std::vector<CK_ATTRIBUTE> priv_t = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}};
    pub_t.insert(pub_t.end(), pub_extra.begin(), pub_extra.end());
    priv_t.insert(priv_t.end(), priv_extra.begin(), priv_extra.end());
    return C_GenerateKeyPair(h, &m, pub_t.data(), pub_t.size(), priv_t.data(), priv_t.size(), pub, priv);
  }
  void relogin(CK_SESSION_HANDLE h)
  {
    ASSERT_EQ(C_Logout(h), CKR_OK);
    ASSERT_EQ(login(h), CKR_OK);
    find(h, {});  // loads the token's objects again
  }
};

TEST_F(ClassAttributes, EveryObjectAnswersTheAttributesOfItsClass)
{
  token->add_key_file(3);  // a key pair written by another program: no key-info record
  one_token();
  CK_SESSION_HANDLE h = open(1);
  ASSERT_EQ(login(h), CKR_OK);

  CK_OBJECT_CLASS data = CKO_DATA, cert = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  Bytes der = hex("30 03 02 01 05");
  const CK_OBJECT_HANDLE session_data = create(h, {{CKA_CLASS, &data, sizeof data}});
  const CK_OBJECT_HANDLE token_data =
      create(h, {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}});
  const CK_OBJECT_HANDLE token_cert = create(h, {{CKA_CLASS, &cert, sizeof cert},
                                                 {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                                 {CKA_TOKEN, &yes, 1},
                                                 {CKA_PRIVATE, &yes, 1},
                                                 {CKA_VALUE, der.data(), der.size()}});
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  Bytes id = hex("01 07");
  std::string label = "pair";
  ASSERT_EQ(key_pair(h, {{CKA_LABEL, label.data(), label.size()}}, {{CKA_ID, id.data(), id.size()}}, &pub, &priv),
            CKR_OK);
  CK_MECHANISM gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  std::vector<CK_ATTRIBUTE> secret_t = {{CKA_CLASS, &secret, sizeof secret}};
  CK_OBJECT_HANDLE secret_key = 0;
  ASSERT_EQ(C_GenerateKey(h, &gen, secret_t.data(), secret_t.size(), &secret_key), CKR_OK);
  const CK_OBJECT_HANDLE domain = find_class(h, CKO_DOMAIN_PARAMETERS).at(0);

  struct Row {
    const char* what;
    CK_OBJECT_HANDLE handle;
    Types types;
  };
  const auto table = [&] {
    return std::vector<Row>{
        {"domain parameters", domain, joined({&STORAGE, &DOMAIN})},
        {"session data object", session_data, joined({&STORAGE, &DATA})},
        {"token data object", token_data, joined({&STORAGE, &DATA})},
        {"token certificate", token_cert, joined({&STORAGE, &CERTIFICATE})},
        {"generated private key", priv, joined({&STORAGE, &KEY, &PRIVATE_KEY})},
        {"generated public key", pub, joined({&STORAGE, &KEY, &PUBLIC_KEY})},
        {"private key without a record", 3 | HANDLE_PRIVATE, joined({&STORAGE, &KEY, &PRIVATE_KEY})},
        {"public key without a record", 3 | HANDLE_PUBLIC, joined({&STORAGE, &KEY, &PUBLIC_KEY})},
        {"secret key", secret_key, joined({&STORAGE, &KEY, &SECRET_KEY})},
    };
  };
  for (const Row& row : table())
    expect_answers(h, row.handle, row.types, row.what);
  // The token's objects read back after a new login answer the same.
  relogin(h);
  for (const Row& row : table())
    if (row.handle != session_data && row.handle != secret_key && row.handle != domain)
      expect_answers(h, row.handle, row.types, std::string(row.what) + " after a new login");
}

TEST_F(ClassAttributes, ValuesThatHoldForThisToken)
{
  token->add_key_file(3);
  one_token();
  CK_SESSION_HANDLE h = open(1);
  // Domain parameters are public session objects without a label.
  const CK_OBJECT_HANDLE domain = find_class(h, CKO_DOMAIN_PARAMETERS).at(0);
  EXPECT_EQ(attribute(h, domain, CKA_TOKEN), hex("00"));
  EXPECT_EQ(attribute(h, domain, CKA_PRIVATE), hex("00"));
  EXPECT_EQ(attribute(h, domain, CKA_LABEL), Bytes{});
  EXPECT_EQ(attribute(h, domain, CKA_MODIFIABLE), hex("00"));

  ASSERT_EQ(login(h), CKR_OK);
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  Bytes id = hex("01 02");
  ASSERT_EQ(key_pair(h, {}, {{CKA_ID, id.data(), id.size()}}, &pub, &priv), CKR_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "generated" : "after a new login");
    // A key pair without a record has an empty CKA_ID on both halves; a generated one its id on both.
    EXPECT_EQ(attribute(h, 3 | HANDLE_PRIVATE, CKA_ID), Bytes{});
    EXPECT_EQ(attribute(h, 3 | HANDLE_PUBLIC, CKA_ID), Bytes{});
    EXPECT_EQ(attribute(h, priv, CKA_ID), id);
    EXPECT_EQ(attribute(h, pub, CKA_ID), id);
    // Found by their id as pairing clients look for them.
    CK_OBJECT_CLASS pub_class = CKO_PUBLIC_KEY;
    EXPECT_EQ(find(h, {{CKA_CLASS, &pub_class, sizeof pub_class}, {CKA_ID, id.data(), id.size()}}),
              std::vector<CK_OBJECT_HANDLE>{pub});
    EXPECT_EQ(find(h, {{CKA_CLASS, &pub_class, sizeof pub_class}, {CKA_ID, nullptr, 0}}),
              std::vector<CK_OBJECT_HANDLE>{3 | HANDLE_PUBLIC});
    // Private keys never leave the token; they were made there.
    EXPECT_EQ(attribute(h, priv, CKA_SENSITIVE), hex("01"));
    EXPECT_EQ(attribute(h, priv, CKA_EXTRACTABLE), hex("00"));
    EXPECT_EQ(attribute(h, priv, CKA_DECRYPT), hex("00"));
    EXPECT_EQ(attribute(h, 3 | HANDLE_PRIVATE, CKA_SENSITIVE), hex("01"));
    CK_MECHANISM_TYPE made_by = CKM_GOSTR3410_KEY_PAIR_GEN;
    Bytes mechanism(reinterpret_cast<uint8_t*>(&made_by), reinterpret_cast<uint8_t*>(&made_by) + sizeof made_by);
    EXPECT_EQ(attribute(h, priv, CKA_KEY_GEN_MECHANISM), mechanism);
    EXPECT_EQ(attribute(h, pub, CKA_KEY_GEN_MECHANISM), mechanism);
    EXPECT_EQ(attribute(h, pub, CKA_VERIFY), hex("01"));
    EXPECT_EQ(attribute(h, pub, CKA_TOKEN), hex("01"));
    relogin(h);
  }
  // What an implied value says holds: a private key does not become exportable.
  CK_ATTRIBUTE exportable[] = {{CKA_SENSITIVE, &no, 1}};
  EXPECT_EQ(C_SetAttributeValue(h, priv, exportable, 1), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(attribute(h, priv, CKA_SENSITIVE), hex("01"));
}

TEST_F(ClassAttributes, KeyPairHalvesShareIdAndLabel)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);
  ASSERT_EQ(login(h), CKR_OK);
  Bytes id = hex("01 05"), other = hex("01 06");
  std::string label = "mine";
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  // Given on one half only: the other takes it, also after the pair is read back from the token.
  ASSERT_EQ(key_pair(h, {{CKA_ID, id.data(), id.size()}}, {{CKA_LABEL, label.data(), label.size()}}, &pub, &priv),
            CKR_OK);
  const Bytes label_bytes(label.begin(), label.end());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(attribute(h, priv, CKA_ID), id) << round;
    EXPECT_EQ(attribute(h, pub, CKA_LABEL), label_bytes) << round;
    EXPECT_EQ(attribute(h, priv, CKA_LABEL), label_bytes) << round;
    EXPECT_EQ(attribute(h, pub, CKA_ID), id) << round;
    relogin(h);
  }
  // Two different ids cannot both be kept for one pair.
  CK_OBJECT_HANDLE p2 = 0, k2 = 0;
  EXPECT_EQ(key_pair(h, {{CKA_ID, id.data(), id.size()}}, {{CKA_ID, other.data(), other.size()}}, &p2, &k2),
            CKR_TEMPLATE_INCONSISTENT);
  EXPECT_EQ(find_class(h, CKO_PRIVATE_KEY), std::vector<CK_OBJECT_HANDLE>{priv});
}

// Implied values are never written to the token: a key-info record holds only what was given.
TEST(ClassAttributeRecords, ImpliedAttributesAreNotStored)
{
  obj* o = nullptr;
  ASSERT_EQ(obj_create(&o), 0u);
  CK_ULONG cls = CKO_PRIVATE_KEY;
  ASSERT_EQ(int_attr_set_value(o, ATTR_CLASS, &cls, sizeof cls), 0u);
  ASSERT_EQ(int_attr_set_value(o, ATTR_LABEL, "k", 1), 0u);
  ASSERT_EQ(objdefaults_fill(o), 0u);
  CK_ULONG len = 0;
  ASSERT_EQ(int_attr_get_value(o, attr_index(CKA_SENSITIVE), nullptr, &len), 0u);  // implied, present
  uint8_t* raw = nullptr;
  uint32_t raw_len = 0;
  ASSERT_EQ(obj2raw(o, &raw, &raw_len, true), 0u);
  EXPECT_EQ(raw_len, 4u + 8 + 1);  // the label alone
  free(raw);
  ASSERT_EQ(obj2raw(o, &raw, &raw_len, false), 0u);
  EXPECT_EQ(raw_len, 4u + (8 + 8) + (8 + 1));  // class and label
  free(raw);
  obj_destroy(o);
}

}  // namespace
