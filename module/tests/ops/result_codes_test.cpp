// What callers get back through the function list: the code the standard names for each refusal, and
// never a code outside the standard, whatever the token or the layers below answer.
#include <functional>

#include "module/tests/ops/ops_support.h"

namespace {

using namespace ops_test;

constexpr CK_OBJECT_HANDLE NO_SUCH_KEY = 0x3FFFFFF0;

// The codes of PKCS#11 v2.40 all lie at or below CKR_FUNCTION_REJECTED; vendor codes have bit 31 set.
bool standard_range(CK_RV rv)
{
  return rv <= CKR_FUNCTION_REJECTED;
}

class ResultCodes : public OpsTest {
protected:
  CK_FUNCTION_LIST* p11 = nullptr;
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE aes_key = 0, pub = 0, priv = 0;

  void SetUp() override
  {
    OpsTest::SetUp();
    ASSERT_EQ(C_GetFunctionList(&p11), CKR_OK);
  }
  void token_with_keys()
  {
    one_token();
    h = user_session();
    CK_MECHANISM gen = {CKM_AES_KEY_GEN, nullptr, 0};
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_TOKEN, FALSE_V)};
    ASSERT_EQ(p11->C_GenerateKey(h, &gen, t.data(), t.size(), &aes_key), CKR_OK);
    key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_A, &pub, &priv);
  }
  CK_RV raw_sign(CK_MECHANISM_TYPE m, CK_ULONG data_len)
  {
    CK_MECHANISM mech = {m, nullptr, 0};
    CK_RV rv = p11->C_SignInit(h, &mech, priv);
    if (rv != CKR_OK)
      return rv;
    Bytes data(data_len, 0x11), sig(128);
    CK_ULONG n = sig.size();
    return p11->C_Sign(h, data.data(), data.size(), sig.data(), &n);
  }
};

TEST_F(ResultCodes, InitTokenBeforeInitialize)
{
  Bytes pin(didavo_test::SO_PIN.begin(), didavo_test::SO_PIN.end());
  Bytes label(32, ' ');
  EXPECT_EQ(p11->C_InitToken(1, pin.data(), pin.size(), label.data()), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(p11->C_InitToken(0, pin.data(), pin.size(), label.data()), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// Raw GOST R 34.10 signs a hash of exactly the key's size: other lengths are the data's fault, told
// before the token sees them (the token would answer with status words of its own).
TEST_F(ResultCodes, RawSigningOfDataNotTheHashSize)
{
  token_with_keys();
  for (CK_ULONG len : {1ul, 31ul, 33ul, 64ul, 200ul, 600ul})
    EXPECT_EQ(raw_sign(CKM_GOSTR3410, len), CKR_DATA_LEN_RANGE) << len;
  EXPECT_EQ(raw_sign(CKM_GOSTR3410, 32), CKR_OK);
}

// Each refusal of a named kind answers with the standard's code for it.
TEST_F(ResultCodes, RefusalsNameTheStandardCode)
{
  token_with_keys();
  struct Case {
    const char* what;
    std::function<CK_RV()> call;
    CK_RV expected;
  };
  Bytes iv15(15, 1), data(16, 2), out(64);
  CK_ULONG n = out.size();
  CK_MECHANISM cbc15 = {CKM_AES_CBC, iv15.data(), iv15.size()};
  Bytes iv16(16, 1);
  CK_MECHANISM cbc = {CKM_AES_CBC, iv16.data(), iv16.size()};
  CK_MECHANISM mac = {CKM_GOST28147_MAC, nullptr, 0};
  CK_MECHANISM gost = {CKM_GOSTR3410_WITH_GOSTR3411, nullptr, 0};
  CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
  Bytes label = {'x'};
  std::vector<CK_ATTRIBUTE> no_class = {attr(CKA_TOKEN, FALSE_V), bytes_attr(CKA_LABEL, label)};
  CK_OBJECT_HANDLE made = 0;
  const Case cases[] = {
      {"AES-CBC IV of 15 bytes, encrypt", [&] { return p11->C_EncryptInit(h, &cbc15, aes_key); },
       CKR_MECHANISM_PARAM_INVALID},
      {"AES-CBC IV of 15 bytes, decrypt", [&] { return p11->C_DecryptInit(h, &cbc15, aes_key); },
       CKR_MECHANISM_PARAM_INVALID},
      {"unknown key, C_EncryptInit", [&] { return p11->C_EncryptInit(h, &cbc, NO_SUCH_KEY); }, CKR_KEY_HANDLE_INVALID},
      {"unknown key, C_DecryptInit", [&] { return p11->C_DecryptInit(h, &cbc, NO_SUCH_KEY); }, CKR_KEY_HANDLE_INVALID},
      {"unknown key, C_SignInit MAC", [&] { return p11->C_SignInit(h, &mac, NO_SUCH_KEY); }, CKR_KEY_HANDLE_INVALID},
      {"unknown key, C_SignInit token key", [&] { return p11->C_SignInit(h, &gost, NO_SUCH_KEY); },
       CKR_KEY_HANDLE_INVALID},
      {"unknown key, C_VerifyInit", [&] { return p11->C_VerifyInit(h, &gost, NO_SUCH_KEY); }, CKR_KEY_HANDLE_INVALID},
      {"unknown key, C_VerifyInit MAC", [&] { return p11->C_VerifyInit(h, &mac, NO_SUCH_KEY); },
       CKR_KEY_HANDLE_INVALID},
      {"unknown key, C_DigestKey",
       [&] {
         EXPECT_EQ(p11->C_DigestInit(h, &sha), CKR_OK);
         return p11->C_DigestKey(h, NO_SUCH_KEY);
       },
       CKR_KEY_HANDLE_INVALID},
      {"C_CreateObject without a class",
       [&] { return p11->C_CreateObject(h, no_class.data(), no_class.size(), &made); }, CKR_TEMPLATE_INCOMPLETE},
      {"AES-CBC data not a whole block",
       [&] {
         EXPECT_EQ(p11->C_EncryptInit(h, &cbc, aes_key), CKR_OK);
         return p11->C_Encrypt(h, data.data(), 15, out.data(), &n);
       },
       CKR_DATA_LEN_RANGE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.call(), c.expected) << c.what;
}

// A token that answers a signature with a status word of its own: the caller gets a code of the
// standard, not the status word with a bit added.
TEST_F(ResultCodes, TokenStatusWordsBecomeStandardCodes)
{
  token_with_keys();
  for (uint16_t sw : {0x6700, 0x6A88, 0x6982, 0x6F00, 0x9000 + 0x130}) {
    token->forced_sw[0x2A] = sw;
    CK_RV rv = raw_sign(CKM_GOSTR3410, 32);
    EXPECT_NE(rv, CKR_OK) << std::hex << sw;
    EXPECT_TRUE(standard_range(rv)) << std::hex << sw << " gave " << rv;
  }
  token->forced_sw.erase(0x2A);
  EXPECT_EQ(raw_sign(CKM_GOSTR3410, 32), CKR_OK);
}

// The translation below the entry points: every internal family comes out as a code of the standard.
TEST(ResultCodeTranslation, EveryInternalFamilyIsStandard)
{
  const uint32_t codes[] = {0x6A82, 0x6700, 0x63C2, 0x9130, 0x90000001, 0x90000002, 0x91000001, 0x9100000A,
                            0x92000002, 0x92000009, 0x95000003, 0x80000002, 0x80000006, 0x80000102, 0xA3A00008,
                            0xD4321001, 0x0004, 0x5FFF};
  for (uint32_t code : codes) {
    CK_RV rv = err2ret(static_cast<int32_t>(code), 0);
    EXPECT_TRUE(standard_range(rv)) << std::hex << code << " gave " << rv;
    EXPECT_NE(rv, CKR_OK) << std::hex << code;
    EXPECT_NE(rv, 0x0004u) << std::hex << code;  // inside the range, but no code of the standard
  }
}

}  // namespace
