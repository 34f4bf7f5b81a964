// Clients that stream data: multi-part ciphers fed parts of any size, the standard AES-CTR parameter
// with its counter width, and attribute reads into buffers that are too small.
#include "module/tests/ops/ops_support.h"

#include <numeric>

namespace {

using namespace ops_test;

constexpr CK_KEY_TYPE MAGMA = 0xA3A00013, KUZNYECHIK = 0xD4321004;
constexpr CK_MECHANISM_TYPE MAGMA_CBC = 0xD4321023, KUZNYECHIK_CBC = 0xD432101E;

Bytes pattern(size_t n, int mul, int add)
{
  Bytes out(n);
  for (size_t i = 0; i < n; i++)
    out[i] = static_cast<uint8_t>(i * mul + add);
  return out;
}

using CryptInit = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
using CryptUpdate = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
using CryptFinal = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR);

struct Direction {
  const char* name;
  CryptInit init;
  CryptUpdate update;
  CryptFinal final;
  CK_RV short_total; // Final's answer when the parts leave a partial block
};
const Direction ENCRYPT = {"encrypt", C_EncryptInit, C_EncryptUpdate, C_EncryptFinal, CKR_DATA_LEN_RANGE};
const Direction DECRYPT = {"decrypt", C_DecryptInit, C_DecryptUpdate, C_DecryptFinal, CKR_ENCRYPTED_DATA_LEN_RANGE};

// Runs a whole multi-part operation; each part's output size is asked first, as streaming clients do.
CK_RV in_parts(const Direction& d, CK_SESSION_HANDLE h, CK_MECHANISM* mech, CK_OBJECT_HANDLE key, const Bytes& data,
               const std::vector<size_t>& parts, Bytes* out)
{
  CK_RV rv = d.init(h, mech, key);
  if (rv != CKR_OK)
    return rv;
  size_t at = 0;
  for (size_t part : parts) {
    CK_BYTE* in = const_cast<uint8_t*>(data.data()) + at;
    CK_ULONG n = 0;
    rv = d.update(h, in, part, nullptr, &n);
    if (rv != CKR_OK)
      return rv;
    Bytes chunk(n + 1);
    CK_ULONG got = chunk.size();
    rv = d.update(h, in, part, chunk.data(), &got);
    if (rv != CKR_OK)
      return rv;
    EXPECT_EQ(got, n) << d.name << ": the size asked and the size given differ";
    out->insert(out->end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    at += part;
  }
  Bytes tail(32);
  CK_ULONG last = tail.size();
  rv = d.final(h, tail.data(), &last);
  if (rv == CKR_OK)
    out->insert(out->end(), tail.begin(), tail.begin() + static_cast<long>(last));
  return rv;
}

// Every mode gives in parts of any size what it gives in one call, both ways: the block modes keep
// a part's tail that fills no block for the next part.
TEST_F(OpsTest, MultiPartCiphersTakePartsOfAnySize)
{
  struct Case {
    const char* name;
    CK_KEY_TYPE type;
    CK_MECHANISM_TYPE mechanism;
    size_t key_len;
    size_t iv_len;
  };
  const Case cases[] = {
      {"AES-ECB", CKK_AES, CKM_AES_ECB, 16, 0},       {"AES-CBC", CKK_AES, CKM_AES_CBC, 32, 16},
      {"AES-CTR", CKK_AES, CKM_AES_CTR, 16, 16},      {"AES-OFB", CKK_AES, CKM_AES_OFB, 24, 16},
      {"AES-CFB64", CKK_AES, CKM_AES_CFB64, 16, 16},  {"3DES-ECB", CKK_DES3, CKM_DES3_ECB, 24, 0},
      {"3DES-CBC", CKK_DES3, CKM_DES3_CBC, 24, 8},    {"Kuznyechik-CBC", KUZNYECHIK, KUZNYECHIK_CBC, 32, 16},
      {"Magma-CBC", MAGMA, MAGMA_CBC, 32, 8},
  };
  const std::vector<std::vector<size_t>> splits = {
      {5, 27, 32}, {1, 15, 16, 32}, {0, 64}, {17, 47}, {63, 1}, {3, 3, 3, 3, 3, 3, 46}, {64, 0},
  };
  std::vector<KeySpec> specs;
  for (const auto& c : cases)
    specs.push_back({c.type, pattern(c.key_len, 3, 0xA0), {}});
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys(specs, &h);
  const Bytes plain = pattern(64, 13, 5);
  for (size_t ci = 0; ci < keys.size(); ci++) {
    const Case& c = cases[ci];
    Bytes iv = pattern(c.iv_len, 1, 0x10);
    Bytes whole = encrypt(h, c.mechanism, keys[ci], plain, iv);
    ASSERT_EQ(whole.size(), plain.size()) << c.name;
    for (const auto& parts : splits) {
      std::string where = std::string(c.name) + " in parts of " +
                          std::accumulate(parts.begin(), parts.end(), std::string(),
                                          [](std::string s, size_t p) { return s + std::to_string(p) + " "; });
      for (const Direction* d : {&ENCRYPT, &DECRYPT}) {
        CK_MECHANISM mech = {c.mechanism, iv.empty() ? nullptr : iv.data(), iv.size()};
        Bytes out;
        ASSERT_EQ(in_parts(*d, h, &mech, keys[ci], d == &ENCRYPT ? plain : whole, parts, &out), CKR_OK)
            << where << " " << d->name;
        EXPECT_EQ(hexstr(out), hexstr(d == &ENCRYPT ? whole : plain)) << where << " " << d->name;
      }
    }
  }
}

// The block modes check the whole length at the end: a total that fills no whole block is refused by
// the final call, which ends the operation; the parts before it were taken.
TEST_F(OpsTest, BlockModesRefuseAPartialTotalAtTheEnd)
{
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys({{CKK_AES, pattern(16, 7, 1), {}}, {KUZNYECHIK, pattern(32, 5, 2), {}}}, &h);
  struct Case {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_HANDLE key;
  };
  const Case cases[] = {{"AES-ECB", CKM_AES_ECB, keys[0]}, {"AES-CBC", CKM_AES_CBC, keys[0]},
                        {"Kuznyechik-CBC", KUZNYECHIK_CBC, keys[1]}};
  Bytes iv(16, 0x33);
  const Bytes data = pattern(63, 11, 9);
  for (const auto& c : cases) {
    for (const Direction* d : {&ENCRYPT, &DECRYPT}) {
      CK_MECHANISM mech = {c.mechanism, c.mechanism == CKM_AES_ECB ? nullptr : iv.data(),
                           c.mechanism == CKM_AES_ECB ? 0 : iv.size()};
      Bytes out;
      EXPECT_EQ(in_parts(*d, h, &mech, c.key, data, {5, 27, 31}, &out), d->short_total) << c.name << " " << d->name;
      EXPECT_EQ(out.size(), 48u) << c.name << " " << d->name;
      CK_ULONG n = 16;
      Bytes sink(16);
      EXPECT_EQ(d->update(h, sink.data(), 16, sink.data(), &n), CKR_OPERATION_NOT_INITIALIZED)
          << c.name << " " << d->name << ": the refused final ends the operation";
      // A new operation starts clean: nothing of the refused one's tail is left in it.
      out.clear();
      EXPECT_EQ(in_parts(*d, h, &mech, c.key, data, {32}, &out), CKR_OK) << c.name << " " << d->name;
      EXPECT_EQ(out.size(), 32u) << c.name << " " << d->name;
    }
  }
}

CK_AES_CTR_PARAMS ctr_params(unsigned long bits, const Bytes& cb)
{
  CK_AES_CTR_PARAMS p{};
  p.counter_bits = bits;
  std::copy(cb.begin(), cb.end(), p.cb);
  return p;
}

// CKM_AES_CTR with the standard parameter: the counter is the block's last ulCounterBits bits, counted
// on its own (the bits above it never change), and a counter value is never used twice.
TEST_F(OpsTest, AesCtrTakesTheStandardParameter)
{
  const Bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys({{CKK_AES, key, {}}}, &h);
  // NIST SP 800-38A F.5.1 (CTR-AES128.Encrypt).
  const Bytes plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string want = "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                           "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";
  CK_AES_CTR_PARAMS p = ctr_params(128, unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  CK_MECHANISM mech = {CKM_AES_CTR, &p, sizeof p};
  Bytes out;
  ASSERT_EQ(in_parts(ENCRYPT, h, &mech, keys[0], plain, {64}, &out), CKR_OK);
  EXPECT_EQ(hexstr(out), want);
  out.clear();
  ASSERT_EQ(in_parts(DECRYPT, h, &mech, keys[0], unhex(want), {7, 50, 7}, &out), CKR_OK);
  EXPECT_EQ(hexstr(out), hexstr(plain));

  // A 32-bit counter at its last value wraps to zero within its bits; openssl makes the key stream
  // from the counter blocks themselves.
  std::string dir = scratch("ctr");
  const Bytes nonce = unhex("0011223344556677 8899aabb");
  const Bytes blocks = unhex("00112233445566778899aabbffffffff"
                             "00112233445566778899aabb00000000"
                             "00112233445566778899aabb00000001");
  writeFile(dir + "/counters", blocks);
  run("openssl enc -aes-128-ecb -nopad -K " + hexstr(key) + " -in " + dir + "/counters -out " + dir + "/stream");
  Bytes stream = readFile(dir + "/stream");
  ASSERT_EQ(stream.size(), 48u);
  const Bytes data = pattern(40, 7, 3);
  Bytes expected(data.size());
  for (size_t i = 0; i < data.size(); i++)
    expected[i] = data[i] ^ stream[i];
  p = ctr_params(32, Bytes(blocks.begin(), blocks.begin() + 16));
  for (const auto& parts : std::vector<std::vector<size_t>>{{40}, {15, 1, 24}, {16, 16, 8}, {33, 7}}) {
    out.clear();
    ASSERT_EQ(in_parts(ENCRYPT, h, &mech, keys[0], data, parts, &out), CKR_OK);
    EXPECT_EQ(hexstr(out), hexstr(expected)) << parts.size() << " parts";
  }
  run("rm -rf '" + dir + "'");

  // A 2-bit counter has four values: 64 bytes go, a 65th would reuse the first counter block.
  p = ctr_params(2, unhex("000102030405060708090a0b0c0d0e02"));
  out.clear();
  EXPECT_EQ(in_parts(ENCRYPT, h, &mech, keys[0], pattern(64, 1, 0), {30, 34}, &out), CKR_OK);
  EXPECT_EQ(out.size(), 64u);
  out.clear();
  EXPECT_EQ(in_parts(ENCRYPT, h, &mech, keys[0], pattern(65, 1, 0), {64, 1}, &out), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(out.size(), 64u);
  Bytes one(65), sink(65);
  CK_ULONG n = sink.size();
  ASSERT_EQ(C_EncryptInit(h, &mech, keys[0]), CKR_OK);
  EXPECT_EQ(C_Encrypt(h, one.data(), one.size(), sink.data(), &n), CKR_DATA_LEN_RANGE);

  // Counter widths outside 1..128 and parameters of another size are refused at init.
  for (unsigned long bits : {0ul, 129ul, ~0ul}) {
    p = ctr_params(bits, Bytes(16, 0));
    EXPECT_EQ(C_EncryptInit(h, &mech, keys[0]), CKR_MECHANISM_PARAM_INVALID) << bits;
  }
  Bytes odd(20, 0);
  CK_MECHANISM bad = {CKM_AES_CTR, odd.data(), odd.size()};
  EXPECT_EQ(C_EncryptInit(h, &bad, keys[0]), CKR_MECHANISM_PARAM_INVALID);
}

// A buffer too small for one value answers CKR_BUFFER_TOO_SMALL with that entry unavailable; every
// other entry is still answered. An unknown attribute keeps CKR_ATTRIBUTE_TYPE_INVALID.
TEST_F(OpsTest, AttributeBufferTooSmallIsReportedAsSuch)
{
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys({{CKK_AES, pattern(16, 1, 0), {}}}, &h);
  Bytes label = attribute(h, keys[0], CKA_LABEL);
  ASSERT_EQ(std::string(label.begin(), label.end()), "k0");
  char small[1];
  CK_ULONG cls = 0;
  CK_BBOOL token = CK_FALSE;
  CK_ATTRIBUTE t[] = {{CKA_LABEL, small, sizeof small}, {CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &token, 1}};
  EXPECT_EQ(C_GetAttributeValue(h, keys[0], t, 3), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(t[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(t[1].ulValueLen, sizeof cls);
  EXPECT_EQ(cls, CKO_SECRET_KEY);
  EXPECT_EQ(t[2].ulValueLen, 1u);

  CK_ATTRIBUTE u[] = {{CKA_LABEL, small, sizeof small}, {0x8badf00dUL, nullptr, 0}};
  EXPECT_EQ(C_GetAttributeValue(h, keys[0], u, 2), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(u[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(u[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

}  // namespace
