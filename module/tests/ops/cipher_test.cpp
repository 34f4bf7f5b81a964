// Encryption, decryption, MACs, key generation and key wrap with secret keys of the session,
// checked against published vectors and openssl.
#include "module/tests/ops/ops_support.h"

namespace {

using namespace ops_test;

// Both values lie at or above 0x80000000, where PKCS#11 starts the range for vendor-defined key
// types, so no CKK_ name of the standard headers stands for them.
constexpr CK_KEY_TYPE MAGMA = 0xA3A00013, KUZNYECHIK = 0xD4321004;
// The module offers these two ciphers in chaining modes only: CBC with a zero IV enciphers one block
// as ECB does.
constexpr CK_MECHANISM_TYPE MAGMA_CBC = 0xD4321023, KUZNYECHIK_CBC = 0xD432101E;

// Published single-block vectors: GOST R 34.12-2015 appendix A (both ciphers), FIPS-197 C.1 and C.3.
TEST_F(OpsTest, BlockCipherKnownAnswers)
{
  // The hex strings are compared with hexstr() output as text, so they must stay in lower case. An
  // iv_len of 0 marks the ECB rows, which get an empty IV.
  struct Case {
    const char* name;
    CK_KEY_TYPE type;
    CK_MECHANISM_TYPE mechanism;
    const char* key;
    const char* plain;
    const char* cipher;
    size_t iv_len;
  };
  const Case cases[] = {
      {"Kuznyechik", KUZNYECHIK, KUZNYECHIK_CBC, "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
       "1122334455667700ffeeddccbbaa9988", "7f679d90bebc24305a468d42b9d4edcd", 16},
      {"Magma", MAGMA, MAGMA_CBC, "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "fedcba9876543210", "4ee901e5c2d8ca3d", 8},
      {"AES-128", CKK_AES, CKM_AES_ECB, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a", 0},
      {"AES-256", CKK_AES, CKM_AES_ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 0},
  };
  std::vector<KeySpec> specs;
  // The specs go in case order, and the loop below pairs keys[i] with cases[i]; a key added out of
  // order would be tested against the wrong vector.
  for (const auto& c : cases)
    specs.push_back({c.type, unhex(c.key), {}});
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys(specs, &h);
  for (size_t i = 0; i < keys.size(); i++) {
    const Case& c = cases[i];
    CK_OBJECT_HANDLE key = keys[i];
    // With a zero IV the first CBC step XORs the plaintext with zeros, so the single block reaches
    // the cipher unchanged and the published ECB answer applies.
    Bytes iv(c.iv_len, 0);
    EXPECT_EQ(hexstr(encrypt(h, c.mechanism, key, unhex(c.plain), iv)), c.cipher) << c.name;
    // Decryption starts from the published ciphertext and not from the output of encrypt(), so a
    // mistake that cancels out in a round trip still shows.
    EXPECT_EQ(hexstr(decrypt(h, c.mechanism, key, unhex(c.cipher), iv)), c.plain) << c.name;
  }
}

// Chaining modes agree with openssl over several blocks, and multi-part calls keep the chaining
// state: the same result in one call and in odd-sized parts.
TEST_F(OpsTest, ChainingModesEqualOpensslInOnePartAndInParts)
{
  std::string dir = scratch("modes");
  // 96 bytes are six blocks of 16 or twelve of 8. The openssl runs use -nopad, so a length that is
  // not whole blocks would make the CBC cases fail.
  Bytes plain(96);
  // The factor 13 is odd, so the 96 bytes are all different modulo 256 (5, 18, 31, ...) and no two
  // blocks are equal; swapped or repeated blocks would change the result.
  for (size_t i = 0; i < plain.size(); i++)
    plain[i] = static_cast<uint8_t>(i * 13 + 5);
  writeFile(dir + "/p", plain);
  struct Case {
    const char* openssl;
    CK_KEY_TYPE type;
    CK_MECHANISM_TYPE mechanism;
    size_t key_len;
    size_t iv_len;
  };
  const Case cases[] = {
      {"aes-256-cbc", CKK_AES, CKM_AES_CBC, 32, 16},
      {"aes-128-ctr", CKK_AES, CKM_AES_CTR, 16, 16},
      {"aes-192-ofb", CKK_AES, CKM_AES_OFB, 24, 16},
      {"des-ede3-cbc", CKK_DES3, CKM_DES3_CBC, 24, 8},
      {"kuznyechik-cbc", KUZNYECHIK, 0xD432101E, 32, 16},
  };
  // The key depends on its length alone, so the second call in the loop yields the bytes that went
  // into the token, ready for openssl's -K. The largest byte, for i = 31, is 0xA0 + 93 = 0xFD and
  // does not wrap.
  auto key_of = [](size_t len) {
    Bytes key(len);
    for (size_t i = 0; i < key.size(); i++)
      key[i] = static_cast<uint8_t>(0xA0 + i * 3);
    return key;
  };
  std::vector<KeySpec> specs;
  for (const auto& c : cases)
    specs.push_back({c.type, key_of(c.key_len), {}});
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys(specs, &h);
  for (size_t ci = 0; ci < keys.size(); ci++) {
    const Case& c = cases[ci];
    Bytes key = key_of(c.key_len), iv(c.iv_len);
    for (size_t i = 0; i < iv.size(); i++)
      iv[i] = static_cast<uint8_t>(0x10 + i);
    // openssl gets the key and the IV in hex on its command line and writes the reference
    // ciphertext to dir/c, which each case overwrites.
    run(std::string("openssl enc -") + c.openssl + " -nopad -K " + hexstr(key) + " -iv " + hexstr(iv) + " -in " +
        dir + "/p -out " + dir + "/c");
    Bytes want = readFile(dir + "/c");
    CK_OBJECT_HANDLE k = keys[ci];
    EXPECT_EQ(hexstr(encrypt(h, c.mechanism, k, plain, iv)), hexstr(want)) << c.openssl;
    // The mechanism points into iv and does not own it, so iv has to outlive the C_EncryptInit
    // call.
    CK_MECHANISM mech = {c.mechanism, iv.data(), iv.size()};
    ASSERT_EQ(C_EncryptInit(h, &mech, k), CKR_OK);
    Bytes joined;
    // The IV is as long as a block for these ciphers, so the parts are whole blocks: six of 16
    // bytes, or twelve of 8 for des-ede3-cbc. A lost chaining value would show from the second
    // part on.
    for (size_t at = 0, step = c.iv_len; at < plain.size(); at += step) {
      // n is the input length and, through its address, also the room in out; the call leaves the
      // number of bytes written there, and that many are appended to joined.
      CK_ULONG n = std::min(step, plain.size() - at);
      Bytes out(n);
      ASSERT_EQ(C_EncryptUpdate(h, plain.data() + at, n, out.data(), &n), CKR_OK);
      joined.insert(joined.end(), out.begin(), out.begin() + static_cast<long>(n));
    }
    Bytes tail(16);
    CK_ULONG last = tail.size();
    // The input was whole blocks and these modes add no padding, so nothing may be held back: the
    // last part must be empty although the buffer has room for 16 bytes.
    EXPECT_EQ(C_EncryptFinal(h, tail.data(), &last), CKR_OK);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(hexstr(joined), hexstr(want)) << c.openssl << " in parts";
    // What is decrypted here is openssl's ciphertext, so this direction is checked independently
    // of the module's own encryption.
    EXPECT_EQ(hexstr(decrypt(h, c.mechanism, k, want, iv)), hexstr(plain)) << c.openssl;
  }
  run("rm -rf '" + dir + "'");
}

TEST_F(OpsTest, EncryptAndMacMechanisms)
{
  CK_SESSION_HANDLE h = 0;
  // Both keys are 32 bytes of one repeated value. No published answer is used here: the test
  // checks lengths, return codes and the round trip.
  auto keys = token_keys({{MAGMA, Bytes(32, 0x42), {}}, {KUZNYECHIK, Bytes(32, 0x24), {}}}, &h);
  CK_OBJECT_HANDLE magma = keys[0], kuz = keys[1];
  // The CTR mode of these ciphers takes half a block of IV.
  Bytes iv4(4, 0x01), iv8(8, 0x01), data(10, 0x5A);
  // The module receives this struct as raw memory with its size, so the order and width of the
  // fields matter. The initialisers below fill it by position, with 0 for the two unused fields.
  struct Param {
    uint8_t* iv;
    uint64_t iv_len, unused1;
    uint8_t* aad;
    uint64_t aad_len, unused2;
  };
  // total is the sealed length for the 10 data bytes: 14 leaves 4 bytes for the MAC with Magma, 18
  // leaves 8 with Kuznyechik, half a block in both cases.
  struct Case {
    CK_MECHANISM_TYPE enc, dec;
    CK_OBJECT_HANDLE key;
    CK_ULONG total;
    Bytes* iv;
  };
  const Case cases[] = {{0xA3A00021, 0xA3A00021, magma, 14, &iv4}, {0xA3A00022, 0xA3A00022, kuz, 18, &iv8}};
  for (const auto& c : cases) {
    Param param = {c.iv->data(), c.iv->size(), 0, nullptr, 0, 0};
    CK_MECHANISM m = {c.enc, &param, sizeof param};
    ASSERT_EQ(C_EncryptInit(h, &m, c.key), CKR_OK);
    CK_ULONG n = 0;
    // A null output buffer asks for the length and keeps the operation running, so the next
    // C_Encrypt needs no new C_EncryptInit.
    EXPECT_EQ(C_Encrypt(h, data.data(), data.size(), nullptr, &n), CKR_OK);
    EXPECT_EQ(n, c.total);
    Bytes out(n);
    ASSERT_EQ(C_Encrypt(h, data.data(), data.size(), out.data(), &n), CKR_OK);
    // Decrypt checks the MAC; a changed last byte is refused and ends the operation.
    CK_MECHANISM d = {c.dec, &param, sizeof param};
    ASSERT_EQ(C_DecryptInit(h, &d, c.key), CKR_OK);
    // The buffer is as large as the sealed data, which is more than needed; back_len returns the
    // plaintext length, and the resize cuts the MAC's share off before the comparison.
    Bytes back(out.size());
    CK_ULONG back_len = back.size();
    ASSERT_EQ(C_Decrypt(h, out.data(), out.size(), back.data(), &back_len), CKR_OK);
    back.resize(back_len);
    EXPECT_EQ(back, data);
    out.back() ^= 1;
    ASSERT_EQ(C_DecryptInit(h, &d, c.key), CKR_OK);
    // back now has exactly the 10 bytes of the plaintext, so the expected refusal cannot be put
    // down to a lack of room.
    back_len = back.size();
    EXPECT_EQ(C_Decrypt(h, out.data(), out.size(), back.data(), &back_len), CKR_DATA_INVALID);
    // A refused message must report no plaintext bytes.
    EXPECT_EQ(back_len, 0u);
    // The failed check has ended the operation, so the same call without a new C_DecryptInit finds
    // none.
    EXPECT_EQ(C_Decrypt(h, out.data(), out.size(), back.data(), &back_len), CKR_OPERATION_NOT_INITIALIZED);
    // The additional data is under the MAC too.
    Bytes aad = {'h', 'e', 'a', 'd'}, other_aad = {'h', 'e', 'a', 'x'};
    Param with_aad = {c.iv->data(), c.iv->size(), 0, aad.data(), aad.size(), 0};
    CK_MECHANISM ma = {c.enc, &with_aad, sizeof with_aad};
    ASSERT_EQ(C_EncryptInit(h, &ma, c.key), CKR_OK);
    // The additional data is authenticated but not put in the output: c.total bytes are enough
    // here too.
    Bytes sealed(c.total);
    n = sealed.size();
    ASSERT_EQ(C_Encrypt(h, data.data(), data.size(), sealed.data(), &n), CKR_OK);
    ASSERT_EQ(C_DecryptInit(h, &ma, c.key), CKR_OK);
    // The earlier resize left back at 10 bytes; it gets the full sealed length again.
    back.resize(sealed.size());
    back_len = back.size();
    EXPECT_EQ(C_Decrypt(h, sealed.data(), sealed.size(), back.data(), &back_len), CKR_OK);
    // The wrong additional data has the same length and differs in its last letter, so the refusal
    // must come from the content.
    Param wrong_aad = {c.iv->data(), c.iv->size(), 0, other_aad.data(), other_aad.size(), 0};
    CK_MECHANISM mw = {c.dec, &wrong_aad, sizeof wrong_aad};
    ASSERT_EQ(C_DecryptInit(h, &mw, c.key), CKR_OK);
    back_len = back.size();
    EXPECT_EQ(C_Decrypt(h, sealed.data(), sealed.size(), back.data(), &back_len), CKR_DATA_INVALID);
    // These mechanisms work in one part only.
    ASSERT_EQ(C_EncryptInit(h, &m, c.key), CKR_OK);
    n = out.size();
    // The next case begins with a C_EncryptInit on this same session that must return CKR_OK, so
    // the refused update may not leave an operation running.
    EXPECT_EQ(C_EncryptUpdate(h, data.data(), data.size(), out.data(), &n), CKR_FUNCTION_REJECTED);
  }
}

// The IV-generating mechanisms write the IV over the caller's parameter; the matching decryption
// mechanism with that buffer gives the plaintext back.
TEST_F(OpsTest, GeneratedIvIsLeftInTheCallersBuffer)
{
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE key = token_keys({{CKK_GOST28147, Bytes(32, 0x77), {}}}, &h)[0];
  Bytes data(40, 0x33);
  // The buffers start as zeros, so a mechanism that left them alone would fail the comparison with
  // Bytes(8, 0) below.
  Bytes iv1(8, 0), iv2(8, 0);
  Bytes c1 = encrypt_iv(h, 0xA3A00031, key, data, iv1);
  // Key and data are the same as for c1, so a difference between the ciphertexts can come from the
  // IV alone.
  Bytes c2 = encrypt_iv(h, 0xA3A00031, key, data, iv2);
  EXPECT_NE(iv1, Bytes(8, 0));
  // Each init draws a fresh IV.
  EXPECT_NE(iv1, iv2);
  EXPECT_NE(c1, c2);
  // iv1 now holds the generated IV. Both decryptions must run before the C_EncryptInit with m
  // below, which points at iv1 and writes a new IV over it.
  EXPECT_EQ(decrypt(h, 0xA3A00041, key, c1, iv1), data);
  EXPECT_EQ(decrypt(h, 0xA3A00041, key, c2, iv2), data);
  CK_MECHANISM m = {0xA3A00031, iv1.data(), iv1.size()};
  CK_MECHANISM no_param = {0xA3A00031, nullptr, 0};
  // The mechanism needs a place to write the IV, so a missing parameter is refused at init. No
  // operation may remain, as the next C_EncryptInit must succeed.
  EXPECT_EQ(C_EncryptInit(h, &no_param, key), CKR_MECHANISM_PARAM_INVALID);
  // Asking the length of the last part keeps the operation; it is empty.
  ASSERT_EQ(C_EncryptInit(h, &m, key), CKR_OK);
  // The start value 5 is not the expected one, so a 0 afterwards proves that the call set the
  // length.
  CK_ULONG last = 5;
  EXPECT_EQ(C_EncryptFinal(h, nullptr, &last), CKR_OK);
  EXPECT_EQ(last, 0u);
  // last is 0 after the query, so the call has no room at all in iv1 and still succeeds, because
  // there is nothing to write.
  EXPECT_EQ(C_EncryptFinal(h, iv1.data(), &last), CKR_OK);
}

// HMAC-SHA-256 of RFC 4231 (test case 2) and HMAC GOST R 34.11-2012-256 of RFC 7836 through
// C_Sign and C_Verify; a MAC over a prefix or with a changed byte never verifies.
TEST_F(OpsTest, HmacKnownAnswersSignAndVerify)
{
  struct Case {
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE type;
    Bytes key;
    Bytes data;
    const char* mac;
  };
  // The text lives in a named string so that begin() and end() in the table belong to the same
  // object.
  std::string jefe_data = "what do ya want for nothing?";
  const Case cases[] = {
      {CKM_SHA256_HMAC, CKK_GENERIC_SECRET, {'J', 'e', 'f', 'e'}, Bytes(jefe_data.begin(), jefe_data.end()),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {0xD4321014, CKK_GOSTR3411, unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
       unhex("0126bdb87800af214341456563780100"), "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"},
  };
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys({{cases[0].type, cases[0].key, {}}, {cases[1].type, cases[1].key, {}}}, &h);
  for (size_t i = 0; i < 2; i++) {
    const Case& c = cases[i];
    CK_OBJECT_HANDLE key = keys[i];
    CK_MECHANISM m = {c.mechanism, nullptr, 0};
    // The cases are const while the PKCS#11 functions take non-const pointers, hence a copy of the
    // data for each round.
    Bytes data = c.data;
    ASSERT_EQ(C_SignInit(h, &m, key), CKR_OK);
    CK_ULONG n = 0;
    ASSERT_EQ(C_Sign(h, data.data(), data.size(), nullptr, &n), CKR_OK);
    Bytes mac(n);
    ASSERT_EQ(C_Sign(h, data.data(), data.size(), mac.data(), &n), CKR_OK);
    EXPECT_EQ(hexstr(mac), c.mac);
    // In parts, with a second init refused meanwhile.
    ASSERT_EQ(C_SignInit(h, &m, key), CKR_OK);
    // The refused init must leave the first operation as it was: the updates that follow carry on
    // with it, and their MAC has to equal the one-call MAC.
    EXPECT_EQ(C_SignInit(h, &m, key), CKR_OPERATION_ACTIVE);
    // The split at 3 bytes gives parts of 3 and 25 for the 28-byte text and 3 and 13 for the
    // 16-byte message, so the first part does not fill a hash block.
    ASSERT_EQ(C_SignUpdate(h, data.data(), 3), CKR_OK);
    ASSERT_EQ(C_SignUpdate(h, data.data() + 3, data.size() - 3), CKR_OK);
    // n still holds the MAC length that C_Sign returned, so it serves as buffer size and as room
    // for C_SignFinal.
    Bytes mac2(n);
    ASSERT_EQ(C_SignFinal(h, mac2.data(), &n), CKR_OK);
    EXPECT_EQ(mac2, mac);
    ASSERT_EQ(C_VerifyInit(h, &m, key), CKR_OK);
    EXPECT_EQ(C_Verify(h, data.data(), data.size(), mac.data(), mac.size()), CKR_OK);
    // Each C_Verify ends its operation, whether the MAC matched or not, which is why every attempt
    // below has its own C_VerifyInit.
    Bytes changed = mac;
    changed[0] ^= 1;
    ASSERT_EQ(C_VerifyInit(h, &m, key), CKR_OK);
    EXPECT_EQ(C_Verify(h, data.data(), data.size(), changed.data(), changed.size()), CKR_SIGNATURE_INVALID);
    ASSERT_EQ(C_VerifyInit(h, &m, key), CKR_OK);
    // A MAC cut by one byte is reported as an invalid signature, with no separate length code,
    // even though the bytes that are left match.
    EXPECT_EQ(C_Verify(h, data.data(), data.size(), mac.data(), mac.size() - 1), CKR_SIGNATURE_INVALID);
    ASSERT_EQ(C_VerifyInit(h, &m, key), CKR_OK);
    EXPECT_EQ(C_Verify(h, data.data(), data.size() - 1, mac.data(), mac.size()), CKR_SIGNATURE_INVALID);
  }
  // A MAC key without CKA_ENCRYPT TRUE is refused even with CKA_SIGN.
  CK_ATTRIBUTE no_encrypt[] = {attr(CKA_ENCRYPT, FALSE_V), attr(CKA_SIGN, TRUE_V)};
  // This changes the first key itself, so it has to come after the loop that signs with it.
  ASSERT_EQ(C_SetAttributeValue(h, keys[0], no_encrypt, 2), CKR_OK);
  CK_MECHANISM m = {CKM_SHA256_HMAC, nullptr, 0};
  EXPECT_EQ(C_SignInit(h, &m, keys[0]), CKR_KEY_TYPE_INCONSISTENT);
}

// The MAC of the empty message is that of an incomplete block, as the GOST engine computes it; a
// verifier must not take it for the MAC of one zero block.
TEST_F(OpsTest, EmptyMessageMacIsNotThatOfAZeroBlock)
{
  // The expected MACs are half a block long: 4 bytes for the 8-byte block and 8 bytes for the
  // 16-byte block.
  struct Case {
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE type;
    Bytes key;
    size_t block;
    const char* empty_mac;
  };
  const Case cases[] = {
      {0xD4321024, MAGMA, unhex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), 8, "dc9e5ec3"},
      {0xD432101F, KUZNYECHIK, unhex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef"), 16,
       "b0ec22bff8ec7201"},
  };
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys({{cases[0].type, cases[0].key, {}}, {cases[1].type, cases[1].key, {}}}, &h);
  for (size_t i = 0; i < 2; i++) {
    const Case& c = cases[i];
    CK_MECHANISM m = {c.mechanism, nullptr, 0};
    // A real byte gives the calls a non-null data pointer together with the length 0, so it is an
    // empty message and not a missing argument.
    uint8_t nothing = 0;
    ASSERT_EQ(C_SignInit(h, &m, keys[i]), CKR_OK);
    // 16 bytes hold either MAC; n comes back as 4 or 8 and the buffer is cut to that before the
    // comparison.
    Bytes mac(16);
    CK_ULONG n = mac.size();
    ASSERT_EQ(C_Sign(h, &nothing, 0, mac.data(), &n), CKR_OK);
    mac.resize(n);
    EXPECT_EQ(hexstr(mac), c.empty_mac);
    // A full block of zeros is what the empty message would turn into if it were simply padded
    // with zeros, so it must not verify under the same MAC.
    Bytes zeros(c.block, 0);
    ASSERT_EQ(C_VerifyInit(h, &m, keys[i]), CKR_OK);
    EXPECT_EQ(C_Verify(h, zeros.data(), zeros.size(), mac.data(), mac.size()), CKR_SIGNATURE_INVALID);
    ASSERT_EQ(C_VerifyInit(h, &m, keys[i]), CKR_OK);
    // The same MAC still verifies for the empty message, which shows that the refusal above came
    // from the data and not from a damaged MAC.
    EXPECT_EQ(C_Verify(h, &nothing, 0, mac.data(), mac.size()), CKR_OK);
  }
}

// GOST 28147-89 MAC with a key kept only in the library: two operations in a row both work.
TEST_F(OpsTest, MacWithAGeneratedKeyTwice)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_MECHANISM gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  // CKA_TOKEN FALSE asks for a session object. With CKA_TOKEN TRUE this mechanism refuses the
  // template, as GenerateKeyRules checks.
  std::vector<CK_ATTRIBUTE> t = {attr(CKA_TOKEN, FALSE_V)};
  ASSERT_EQ(C_GenerateKey(h, &gen, t.data(), t.size(), &key), CKR_OK);
  CK_MECHANISM mac = {CKM_GOST28147_MAC, nullptr, 0};
  // 20 bytes are two whole 8-byte blocks and half a third, so the MAC also covers an incomplete
  // last block.
  Bytes data(20, 0x61), first, second;
  for (Bytes* out : {&first, &second}) {
    ASSERT_EQ(C_SignInit(h, &mac, key), CKR_OK);
    CK_ULONG n = 4;
    out->resize(4);
    ASSERT_EQ(C_Sign(h, data.data(), data.size(), out->data(), &n), CKR_OK);
  }
  // Equal MACs show that the first operation left no state behind in the key or the session.
  EXPECT_EQ(first, second);
  ASSERT_EQ(C_VerifyInit(h, &mac, key), CKR_OK);
  EXPECT_EQ(C_Verify(h, data.data(), data.size(), first.data(), first.size()), CKR_OK);
}

TEST_F(OpsTest, GenerateKeyRules)
{
  one_token();
  // The session is opened without a login, and the login below is done on this same session, so
  // the one difference between the first refusal and the later success is the user.
  CK_SESSION_HANDLE pub = open(1);
  CK_MECHANISM gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  std::vector<CK_ATTRIBUTE> t = {attr(CKA_TOKEN, FALSE_V)};
  EXPECT_EQ(C_GenerateKey(pub, &gen, t.data(), t.size(), &key), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(login(pub), CKR_OK);
  CK_MECHANISM aes = {CKM_AES_KEY_GEN, nullptr, 0};
  // The template names no length, so this also fixes the default for AES: 128 bits, as checked
  // below.
  ASSERT_EQ(C_GenerateKey(pub, &aes, t.data(), t.size(), &key), CKR_OK);
  CK_ULONG bits = 0;
  Bytes b = attribute(pub, key, CKA_VALUE_BITS);
  // The size is checked before memcpy, which would read past the end of a shorter attribute value.
  ASSERT_EQ(b.size(), sizeof bits);
  std::memcpy(&bits, b.data(), sizeof bits);
  EXPECT_EQ(bits, 128u);
  EXPECT_EQ(attribute(pub, key, CKA_LOCAL), Bytes{CK_TRUE});
  CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
  // The value of a generated key must not be readable; which error code the module gives is left
  // open.
  EXPECT_NE(C_GetAttributeValue(pub, key, &value, 1), CKR_OK);
  // AES keys have 128, 192 or 256 bits, so 100 cannot be met and must be refused, not rounded.
  CK_ULONG bad_bits = 100;
  std::vector<CK_ATTRIBUTE> bad = {attr(CKA_VALUE_BITS, bad_bits)};
  EXPECT_EQ(C_GenerateKey(pub, &aes, bad.data(), bad.size(), &key), CKR_TEMPLATE_INCONSISTENT);
  std::vector<CK_ATTRIBUTE> on_token = {attr(CKA_TOKEN, TRUE_V)};
  EXPECT_EQ(C_GenerateKey(pub, &gen, on_token.data(), on_token.size(), &key), CKR_TEMPLATE_INCONSISTENT);
  // Two generated keys differ: they encrypt the same block differently.
  CK_OBJECT_HANDLE k1 = 0, k2 = 0;
  ASSERT_EQ(C_GenerateKey(pub, &aes, t.data(), t.size(), &k1), CKR_OK);
  ASSERT_EQ(C_GenerateKey(pub, &aes, t.data(), t.size(), &k2), CKR_OK);
  Bytes block(16, 0);
  // ECB has no IV and gives the same output for the same key and block, so different output means
  // different keys.
  EXPECT_NE(encrypt(pub, CKM_AES_ECB, k1, block), encrypt(pub, CKM_AES_ECB, k2, block));
  // Every random-key mechanism makes a key its ciphers take.
  struct Case {
    CK_MECHANISM_TYPE gen, cipher;
    size_t iv_len;
  };
  const Case cases[] = {{CKM_DES3_KEY_GEN, CKM_DES3_CBC, 8}, {CKM_GOST28147_KEY_GEN, 0xA3A00012, 8},
                        {0xA3A00014, 0xD4321023, 8}, {0xD4321019, 0xD432101E, 16}};
  for (const auto& c : cases) {
    CK_MECHANISM g = {c.gen, nullptr, 0};
    CK_OBJECT_HANDLE k = 0;
    ASSERT_EQ(C_GenerateKey(pub, &g, t.data(), t.size(), &k), CKR_OK) << std::hex << c.gen;
    Bytes iv(c.iv_len, 1);
    // 32 bytes are whole blocks for ciphers of 8 and of 16 bytes, so the ciphertext must have the
    // same length as the data.
    Bytes data(32, 0x17);
    Bytes enc = encrypt(pub, c.cipher, k, data, iv);
    EXPECT_EQ(enc.size(), data.size()) << std::hex << c.gen;
    EXPECT_EQ(decrypt(pub, c.cipher, k, enc, iv), data) << std::hex << c.gen;
  }
}

// CKA_VALUE_LEN asks for the length where the key type offers a choice (AES: 16, 24 or 32 bytes), as
// standard callers ask for AES keys; where the length is fixed, or the two length attributes
// disagree, the template is inconsistent.
TEST_F(OpsTest, GenerateKeyTakesTheValueLengthWhereThereIsAChoice)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  // value_len goes into the template even when it is 0, so that row tests an explicit length of
  // zero. In the last row 32 bytes is the right length of a GOST 28147-89 key, and it is refused
  // all the same.
  struct Case {
    CK_MECHANISM_TYPE mechanism;
    CK_ULONG value_len;
    CK_ULONG value_bits;  // 0: not in the template
    CK_RV expected;
  };
  const Case cases[] = {
      {CKM_AES_KEY_GEN, 16, 0, CKR_OK},   {CKM_AES_KEY_GEN, 24, 0, CKR_OK},
      {CKM_AES_KEY_GEN, 32, 0, CKR_OK},   {CKM_AES_KEY_GEN, 32, 256, CKR_OK},
      {CKM_AES_KEY_GEN, 20, 0, CKR_TEMPLATE_INCONSISTENT},
      {CKM_AES_KEY_GEN, 0, 0, CKR_TEMPLATE_INCONSISTENT},
      {CKM_AES_KEY_GEN, 16, 256, CKR_TEMPLATE_INCONSISTENT},
      {CKM_GOST28147_KEY_GEN, 32, 0, CKR_TEMPLATE_INCONSISTENT},
  };
  for (const Case& c : cases) {
    CK_MECHANISM gen = {c.mechanism, nullptr, 0};
    // The attributes hold pointers to their values, so these copies have to live until
    // C_GenerateKey returns.
    CK_ULONG len = c.value_len, bits = c.value_bits;
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_TOKEN, FALSE_V), attr(CKA_ENCRYPT, TRUE_V), attr(CKA_VALUE_LEN, len)};
    if (bits != 0)
      t.push_back(attr(CKA_VALUE_BITS, bits));
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(C_GenerateKey(h, &gen, t.data(), t.size(), &key), c.expected) << c.value_len << " " << c.value_bits;
    // A refused template gives no key to look at.
    if (c.expected != CKR_OK)
      continue;
    CK_ULONG got_bits = 0, got_len = 0;
    Bytes b = attribute(h, key, CKA_VALUE_BITS), l = attribute(h, key, CKA_VALUE_LEN);
    ASSERT_EQ(b.size(), sizeof got_bits);
    ASSERT_EQ(l.size(), sizeof got_len);
    std::memcpy(&got_bits, b.data(), sizeof got_bits);
    std::memcpy(&got_len, l.data(), sizeof got_len);
    // The two lengths must agree: 24 bytes have to be reported as 192 bits. The template row with
    // 16 bytes and 256 bits fails by the same arithmetic, as 16 * 8 is 128.
    EXPECT_EQ(got_bits, c.value_len * 8);
    EXPECT_EQ(got_len, c.value_len);
    Bytes block(16, 0x3C);
    Bytes enc = encrypt(h, CKM_AES_ECB, key, block);
    EXPECT_EQ(enc.size(), 16u) << c.value_len;
    EXPECT_EQ(decrypt(h, CKM_AES_ECB, key, enc), block) << c.value_len;
  }
}

// PBKDF2 keys agree with `openssl kdf`: the key derived by the module enciphers a block as openssl
// does under the key openssl derives.
TEST_F(OpsTest, Pbkdf2KeysEqualOpensslKdf)
{
  one_token();
  CK_SESSION_HANDLE h = open(1);  // no login needed
  std::string password = "correct horse", salt_text = "NaCl-salt";
  Bytes salt(salt_text.begin(), salt_text.end());
  // The parameter struct carries the address of this length and not the number, so the variable
  // must stay in place during C_GenerateKey.
  CK_ULONG password_len = password.size();
  struct Case {
    uint64_t prf;
    const char* digest;
    CK_KEY_TYPE type;
    CK_MECHANISM_TYPE ecb;
    const char* openssl_cipher;
    size_t iv_len;
  };
  const Case cases[] = {
      {0xD4321002, "md_gost12_256", KUZNYECHIK, KUZNYECHIK_CBC, "kuznyechik-cbc", 16},
      {0xD4321003, "md_gost12_512", CKK_AES, CKM_AES_ECB, "aes-256-ecb", 0},
      {2, "md_gost94", MAGMA, MAGMA_CBC, "magma-cbc", 8},
  };
  std::string dir = scratch("pbkdf2");
  Bytes block = unhex("00112233445566778899aabbccddeeff");
  writeFile(dir + "/b", block);
  for (const auto& c : cases) {
    // The fields are filled by position and read by the module as raw memory. The salt, the 1000
    // iterations and the password must stay the same as in the openssl command below.
    struct {
      uint64_t source;
      const uint8_t* salt;
      uint64_t salt_len, iterations, prf;
      const void* prf_data;
      uint64_t prf_len;
      const char* password;
      CK_ULONG* password_len;
    } param = {1, salt.data(), salt.size(), 1000, c.prf, nullptr, 0, password.data(), &password_len};
    CK_MECHANISM m = {CKM_PKCS5_PBKD2, &param, sizeof param};
    CK_KEY_TYPE type = c.type;
    // The key type in the template decides what the derived bytes become. No length is given, and
    // 32 bytes are expected even for AES, where CKM_AES_KEY_GEN without a length makes 16.
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_KEY_TYPE, type), attr(CKA_TOKEN, FALSE_V)};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(C_GenerateKey(h, &m, t.data(), t.size(), &key), CKR_OK) << c.digest;
    std::string kdf = run(std::string("openssl kdf -keylen 32 -kdfopt digest:") + c.digest + " -kdfopt pass:'" +
                          password + "' -kdfopt salt:" + salt_text + " -kdfopt iter:1000 PBKDF2");
    Bytes derived = unhex(kdf);
    // This stops the case if openssl printed an error or no key, before that text is used as a
    // key.
    ASSERT_EQ(derived.size(), 32u) << kdf;
    // ECB takes no IV, so the option is left out. The CBC cases use a zero IV; for Magma the 16
    // bytes are two blocks, the second chained to the first.
    std::string iv = c.iv_len != 0 ? " -iv " + hexstr(Bytes(c.iv_len, 0)) : "";
    run(std::string("openssl enc -") + c.openssl_cipher + " -nopad -K " + hexstr(derived) + iv + " -in " + dir +
        "/b -out " + dir + "/c");
    EXPECT_EQ(hexstr(encrypt(h, c.ecb, key, block, Bytes(c.iv_len, 0))), hexstr(readFile(dir + "/c"))) << c.digest;
  }
  // 16 bytes are less than the parameter struct, so the call must be refused by the size.
  CK_MECHANISM short_param = {CKM_PKCS5_PBKD2, block.data(), 16};
  CK_KEY_TYPE type = CKK_AES;
  std::vector<CK_ATTRIBUTE> t = {attr(CKA_KEY_TYPE, type)};
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(C_GenerateKey(h, &short_param, t.data(), t.size(), &key), CKR_ARGUMENTS_BAD);
  run("rm -rf '" + dir + "'");
}

TEST_F(OpsTest, WrapAndUnwrap)
{
  // The second key-encryption key names the set that the first one gets by default.
  CK_SESSION_HANDLE h = 0;
  auto keys = token_keys({{CKK_GOST28147, Bytes(32, 0x5C), {}},
                          {CKK_GOST28147, Bytes(32, 0x5C), unhex("06072A850302021E01")},
                          {KUZNYECHIK, unhex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef"), {}}},
                         &h);
  CK_OBJECT_HANDLE kek = keys[0], kek_copy = keys[1], key = keys[2];
  CK_MECHANISM wrap = {CKM_GOST28147_KEY_WRAP, nullptr, 0};
  CK_ULONG n = 0;
  ASSERT_EQ(C_WrapKey(h, &wrap, kek, key, nullptr, &n), CKR_OK);
  // 44 bytes are the 8-byte UKM, the 32 bytes of the enciphered key and a 4-byte MAC.
  EXPECT_EQ(n, 44u);
  // One byte too few: the call must refuse and still report the 44 bytes it needs.
  Bytes small(43);
  n = small.size();
  EXPECT_EQ(C_WrapKey(h, &wrap, kek, key, small.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 44u);
  Bytes w1(64), w2(64), w3(44), w4(44);
  n = w1.size();
  ASSERT_EQ(C_WrapKey(h, &wrap, kek, key, w1.data(), &n), CKR_OK);
  EXPECT_EQ(n, 44u);
  w1.resize(44);
  // The previous call set n to 44; it has to be set to the room of the new buffer before each
  // call.
  n = 64;
  ASSERT_EQ(C_WrapKey(h, &wrap, kek, key, w2.data(), &n), CKR_OK);
  w2.resize(44);
  EXPECT_EQ(w1, w2);  // UKM of eight zero bytes
  EXPECT_EQ(Bytes(w1.begin(), w1.begin() + 8), Bytes(8, 0));
  CK_MECHANISM random_ukm = {0xA3A00071, nullptr, 0};
  n = 44;
  ASSERT_EQ(C_WrapKey(h, &random_ukm, kek, key, w3.data(), &n), CKR_OK);
  n = 44;
  ASSERT_EQ(C_WrapKey(h, &random_ukm, kek, key, w4.data(), &n), CKR_OK);
  // Key and wrapping key are the same, so the difference comes from the random UKM.
  EXPECT_NE(w3, w4);
  Bytes block = unhex("1122334455667700ffeeddccbbaa9988");
  CK_KEY_TYPE kuz = KUZNYECHIK;
  std::vector<CK_ATTRIBUTE> t = {attr(CKA_KEY_TYPE, kuz)};
  // The UKM travels in the first 8 bytes of the wrapped key, so either mechanism must unwrap the
  // output of either one: four combinations, all with the second wrapping key.
  for (const Bytes* wrapped : {&w1, &w3}) {
    for (CK_MECHANISM* m : {&wrap, &random_ukm}) {
      CK_OBJECT_HANDLE back = 0;
      ASSERT_EQ(C_UnwrapKey(h, m, kek_copy, const_cast<uint8_t*>(wrapped->data()), 44, t.data(), t.size(), &back), CKR_OK);
      // The ciphertext is the Kuznyechik answer from BlockCipherKnownAnswers, which proves the
      // unwrapped key without reading its value.
      EXPECT_EQ(hexstr(encrypt(h, KUZNYECHIK_CBC, back, block, Bytes(16, 0))), "7f679d90bebc24305a468d42b9d4edcd");
    }
  }
  Bytes changed = w1;
  // Byte 20 lies in the enciphered key, which fills bytes 8 to 39, so the MAC has to catch the
  // change.
  changed[20] ^= 1;
  CK_OBJECT_HANDLE none = 0;
  EXPECT_EQ(C_UnwrapKey(h, &wrap, kek, changed.data(), 44, t.data(), t.size(), &none), CKR_WRAPPED_KEY_INVALID);
  // The data is both damaged and too short, and the length code is expected: the length is checked
  // before the MAC.
  EXPECT_EQ(C_UnwrapKey(h, &wrap, kek, changed.data(), 43, t.data(), t.size(), &none), CKR_WRAPPED_KEY_LEN_RANGE);
  std::vector<CK_ATTRIBUTE> on_token = {attr(CKA_TOKEN, TRUE_V)};
  EXPECT_EQ(C_UnwrapKey(h, &wrap, kek, w1.data(), 44, on_token.data(), on_token.size(), &none),
            CKR_TEMPLATE_INCONSISTENT);
  // The new key holds what was unwrapped: a template that names a value or its length is refused
  // and makes no object.
  Bytes chosen(32, 0);
  CK_ULONG chosen_len = 32;
  const std::vector<std::vector<CK_ATTRIBUTE>> names_value = {
      {attr(CKA_KEY_TYPE, kuz), {CKA_VALUE, chosen.data(), chosen.size()}},
      {attr(CKA_KEY_TYPE, kuz), attr(CKA_VALUE_LEN, chosen_len)},
      {{CKA_VALUE, chosen.data(), chosen.size()}, attr(CKA_SENSITIVE, TRUE_V)},
  };
  // Counting the secret keys before and after shows an object that was created although the call
  // reported an error.
  size_t objects_before = find_class(h, CKO_SECRET_KEY).size();
  for (const auto& hostile : names_value) {
    // The handle is cleared for each template so that the check below sees a write by this very
    // call.
    none = 0;
    EXPECT_EQ(C_UnwrapKey(h, &wrap, kek, w1.data(), 44, const_cast<CK_ATTRIBUTE*>(hostile.data()), hostile.size(),
                          &none),
              CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(none, 0u);
  }
  EXPECT_EQ(find_class(h, CKO_SECRET_KEY).size(), objects_before);
  // An empty template gives a GOST 28147-89 session key of 256 bits without a value.
  CK_OBJECT_HANDLE plain = 0;
  ASSERT_EQ(C_UnwrapKey(h, &wrap, kek, w1.data(), 44, nullptr, 0, &plain), CKR_OK);
  CK_ULONG type = 0;
  Bytes tb = attribute(h, plain, CKA_KEY_TYPE);
  ASSERT_EQ(tb.size(), sizeof type);
  std::memcpy(&type, tb.data(), sizeof type);
  // The wrapped form has no room for a key type, so the 32 bytes of the Kuznyechik key become a
  // GOST 28147-89 key when the template does not say otherwise.
  EXPECT_EQ(type, CKK_GOST28147);
}

}  // namespace
