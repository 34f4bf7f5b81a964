// Orders of calls a caller may make on one operation: a single-part call after parts were given ends
// the operation with CKR_OPERATION_ACTIVE instead of working over both, and the length of the last
// part may be asked without ending the operation.
#include <functional>

#include "module/tests/ops/ops_support.h"

namespace {

using namespace ops_test;

const Bytes A = {'A'}, B = {'B'}, AB = {'A', 'B'};
const Bytes BLOCK_A(16, 'A'), BLOCK_B(16, 'B');

// One operation as the sequences drive it: its init, its update and its single-part call (which
// writes into `out` when given, else asks the length).
struct Operation {
  const char* name;
  std::function<CK_RV()> init;
  std::function<CK_RV(const Bytes&)> update;
  std::function<CK_RV(const Bytes&, Bytes* out)> single;
  Bytes first, second;  // the part given to the update, then the data given to the single-part call
};

class CallSequence : public OpsTest {
protected:
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE mac_key = 0, aes_key = 0, pub = 0, priv = 0;
  Bytes iv = Bytes(16, 0x5A);
  Bytes gost_sig_ab, mac_ab;

  void SetUp() override
  {
    OpsTest::SetUp();
    one_token();
    h = user_session();
    CK_MECHANISM gost_gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
    CK_MECHANISM aes_gen = {CKM_AES_KEY_GEN, nullptr, 0};
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_TOKEN, FALSE_V)};
    ASSERT_EQ(C_GenerateKey(h, &gost_gen, t.data(), t.size(), &mac_key), CKR_OK);
    ASSERT_EQ(C_GenerateKey(h, &aes_gen, t.data(), t.size(), &aes_key), CKR_OK);
    key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_A, &pub, &priv);
    gost_sig_ab = sign(h, CKM_GOSTR3410_WITH_GOSTR3411, priv, AB);
    mac_ab = sign(h, CKM_GOST28147_MAC, mac_key, AB);
  }

  Operation verification(const char* name, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes& sig)
  {
    return {name,
            [=, this] {
              CK_MECHANISM mech = {m, nullptr, 0};
              return C_VerifyInit(h, &mech, key);
            },
            [this](const Bytes& part) { return C_VerifyUpdate(h, const_cast<uint8_t*>(part.data()), part.size()); },
            [this, sig](const Bytes& data, Bytes*) {
              return C_Verify(h, const_cast<uint8_t*>(data.data()), data.size(), const_cast<uint8_t*>(sig.data()),
                              sig.size());
            },
            A,
            B};
  }
  Operation cipher(const char* name, bool encrypt)
  {
    auto init = [=, this] {
      CK_MECHANISM mech = {CKM_AES_CBC, iv.data(), iv.size()};
      return encrypt ? C_EncryptInit(h, &mech, aes_key) : C_DecryptInit(h, &mech, aes_key);
    };
    auto update = [=, this](const Bytes& part) {
      Bytes out(part.size());
      CK_ULONG n = out.size();
      auto in = const_cast<uint8_t*>(part.data());
      return encrypt ? C_EncryptUpdate(h, in, part.size(), out.data(), &n)
                     : C_DecryptUpdate(h, in, part.size(), out.data(), &n);
    };
    auto single = [=, this](const Bytes& data, Bytes* out) {
      CK_ULONG n = out != nullptr ? out->size() : 0;
      uint8_t* to = out != nullptr ? out->data() : nullptr;
      auto in = const_cast<uint8_t*>(data.data());
      CK_RV rv = encrypt ? C_Encrypt(h, in, data.size(), to, &n) : C_Decrypt(h, in, data.size(), to, &n);
      if (out != nullptr && rv == CKR_OK)
        out->resize(n);
      return rv;
    };
    return {name, init, update, single, BLOCK_A, BLOCK_B};
  }
  Operation sha256()
  {
    return {"SHA-256 digest",
            [this] {
              CK_MECHANISM mech = {CKM_SHA256, nullptr, 0};
              return C_DigestInit(h, &mech);
            },
            [this](const Bytes& part) { return C_DigestUpdate(h, const_cast<uint8_t*>(part.data()), part.size()); },
            [this](const Bytes& data, Bytes* out) {
              CK_ULONG n = out != nullptr ? out->size() : 0;
              CK_RV rv = C_Digest(h, const_cast<uint8_t*>(data.data()), data.size(),
                                  out != nullptr ? out->data() : nullptr, &n);
              if (out != nullptr && rv == CKR_OK)
                out->resize(n);
              return rv;
            },
            {'a', 'b', 'c'},
            {'d', 'e', 'f'}};
  }
  std::vector<Operation> operations()
  {
    return {verification("GOST R 34.10 with hashing", CKM_GOSTR3410_WITH_GOSTR3411, pub, gost_sig_ab),
            verification("GOST 28147 MAC", CKM_GOST28147_MAC, mac_key, mac_ab), sha256(),
            cipher("AES-CBC encrypt", true), cipher("AES-CBC decrypt", false)};
  }
};

// Init, an update, then the single-part call (with an output buffer, and asking the length) ends the
// operation with CKR_OPERATION_ACTIVE: the signature over "AB" is not taken for one over "B" after
// "A", no digest of "abcdef" comes from "def" after "abc", no block is chained on the update's. The
// next call finds no operation, and a new init starts afresh.
TEST_F(CallSequence, SinglePartCallAfterAnUpdateEndsTheOperation)
{
  for (const Operation& op : operations()) {
    for (bool with_buffer : {true, false}) {
      ASSERT_EQ(op.init(), CKR_OK) << op.name;
      ASSERT_EQ(op.update(op.first), CKR_OK) << op.name;
      Bytes out(64);
      EXPECT_EQ(op.single(op.second, with_buffer ? &out : nullptr), CKR_OPERATION_ACTIVE)
          << op.name << (with_buffer ? "" : " (length asked)");
      EXPECT_EQ(op.update(op.second), CKR_OPERATION_NOT_INITIALIZED) << op.name << " ended";
    }
  }
}

// The single-part call right after the init works as ever: the signatures over "AB" verify, and over
// "B" they do not; the digest and the ciphertext are those of the data given.
TEST_F(CallSequence, SinglePartCallRightAfterTheInitWorks)
{
  for (const Operation& op : {operations()[0], operations()[1]}) {  // the two verifications
    ASSERT_EQ(op.init(), CKR_OK) << op.name;
    EXPECT_EQ(op.single(AB, nullptr), CKR_OK) << op.name;
    ASSERT_EQ(op.init(), CKR_OK) << op.name;
    EXPECT_EQ(op.single(B, nullptr), CKR_SIGNATURE_INVALID) << op.name;
  }
  Operation digest = sha256();
  ASSERT_EQ(digest.init(), CKR_OK);
  Bytes value(32);
  ASSERT_EQ(digest.single({'a', 'b', 'c'}, &value), CKR_OK);
  EXPECT_EQ(hexstr(value), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // FIPS 180-2
  Operation enc = cipher("AES-CBC encrypt", true), dec = cipher("AES-CBC decrypt", false);
  ASSERT_EQ(enc.init(), CKR_OK);
  Bytes c(16);
  ASSERT_EQ(enc.single(BLOCK_B, &c), CKR_OK);
  ASSERT_EQ(dec.init(), CKR_OK);
  Bytes p(16);
  ASSERT_EQ(dec.single(c, &p), CKR_OK);
  EXPECT_EQ(p, BLOCK_B);
}

// The multi-part flow of a standard caller: each update and the final first asked for their length
// (no buffer), then given one. Asking keeps the operation; the parts give what one part gives.
TEST_F(CallSequence, MultiPartFlowAsksEachLengthFirst)
{
  Bytes plain = BLOCK_A;
  plain.insert(plain.end(), BLOCK_B.begin(), BLOCK_B.end());
  Operation enc = cipher("AES-CBC encrypt", true);
  ASSERT_EQ(enc.init(), CKR_OK);
  Bytes whole(32);
  ASSERT_EQ(enc.single(plain, &whole), CKR_OK);
  for (bool encrypt : {true, false}) {
    CK_MECHANISM mech = {CKM_AES_CBC, iv.data(), iv.size()};
    ASSERT_EQ(encrypt ? C_EncryptInit(h, &mech, aes_key) : C_DecryptInit(h, &mech, aes_key), CKR_OK);
    const Bytes& in = encrypt ? plain : whole;
    Bytes out;
    for (size_t at = 0; at < in.size(); at += 16) {
      auto part = const_cast<uint8_t*>(in.data() + at);
      CK_ULONG n = 0;
      ASSERT_EQ(encrypt ? C_EncryptUpdate(h, part, 16, nullptr, &n) : C_DecryptUpdate(h, part, 16, nullptr, &n),
                CKR_OK);
      Bytes chunk(n);
      ASSERT_EQ(encrypt ? C_EncryptUpdate(h, part, 16, chunk.data(), &n)
                        : C_DecryptUpdate(h, part, 16, chunk.data(), &n),
                CKR_OK);
      chunk.resize(n);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    CK_ULONG last = 99;
    ASSERT_EQ(encrypt ? C_EncryptFinal(h, nullptr, &last) : C_DecryptFinal(h, nullptr, &last), CKR_OK)
        << "length of the last part asked, encrypt " << encrypt;
    EXPECT_EQ(last, 0u);
    Bytes tail(16);
    last = tail.size();
    ASSERT_EQ(encrypt ? C_EncryptFinal(h, tail.data(), &last) : C_DecryptFinal(h, tail.data(), &last), CKR_OK)
        << "the operation ran on after the length was asked, encrypt " << encrypt;
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(out, encrypt ? whole : plain);
    // The final call ended it: the next init is not refused as active.
    EXPECT_EQ(encrypt ? C_EncryptFinal(h, tail.data(), &last) : C_DecryptFinal(h, tail.data(), &last),
              CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(encrypt ? C_EncryptInit(h, &mech, aes_key) : C_DecryptInit(h, &mech, aes_key), CKR_OK);
    EXPECT_EQ(encrypt ? C_EncryptFinal(h, nullptr, nullptr) : C_DecryptFinal(h, nullptr, nullptr),
              CKR_ARGUMENTS_BAD);
    ASSERT_EQ(encrypt ? C_EncryptFinal(h, tail.data(), &last) : C_DecryptFinal(h, tail.data(), &last), CKR_OK);
  }
}

}  // namespace
