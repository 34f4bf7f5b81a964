// Hashing and signature verification in sessions of the software slot (no token, no login), checked
// against openssl.
#include <algorithm>

#include "module/tests/ops/ops_support.h"

namespace {

using namespace ops_test;

const Bytes MESSAGE(reinterpret_cast<const uint8_t*>("The quick brown fox jumps over the lazy dog, twice or more"),
                    reinterpret_cast<const uint8_t*>("The quick brown fox jumps over the lazy dog, twice or more") + 58);

// Hashes data in one call or in parts of 7 bytes, asking for the length first in both ways. It
// uses EXPECT and not ASSERT because a function that returns a value cannot contain gtest's ASSERT
// macros; after a failure it goes on and returns what it has.
Bytes digest(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, const Bytes& data, bool parts)
{
  CK_MECHANISM mech = {m, nullptr, 0};
  EXPECT_EQ(C_DigestInit(h, &mech), CKR_OK);
  CK_ULONG n = 0;
  if (!parts) {
    // The length query must keep the operation running, since the second C_Digest follows without
    // a new init.
    EXPECT_EQ(C_Digest(h, const_cast<uint8_t*>(data.data()), data.size(), nullptr, &n), CKR_OK);
    Bytes out(n);
    EXPECT_EQ(C_Digest(h, const_cast<uint8_t*>(data.data()), data.size(), out.data(), &n), CKR_OK);
    out.resize(n);
    return out;
  }
  // The 58 bytes of MESSAGE go in as eight parts of 7 and a last one of 2. Empty data makes no
  // update at all and goes straight to C_DigestFinal.
  for (size_t i = 0; i < data.size(); i += 7)
    EXPECT_EQ(C_DigestUpdate(h, const_cast<uint8_t*>(data.data() + i), std::min<size_t>(7, data.size() - i)), CKR_OK);
  EXPECT_EQ(C_DigestFinal(h, nullptr, &n), CKR_OK);
  Bytes out(n);
  EXPECT_EQ(C_DigestFinal(h, out.data(), &n), CKR_OK);
  out.resize(n);
  return out;
}

TEST_F(OpsTest, DigestsOnTheSoftwareSlotEqualOpenssl)
{
  one_token();
  // Slot 0 is the software slot, and no login follows.
  CK_SESSION_HANDLE h = open(0, false);
  std::string dir = scratch("digest");
  writeFile(dir + "/m", MESSAGE);
  struct Case {
    CK_MECHANISM_TYPE mechanism;
    const char* openssl;
  };
  const Case cases[] = {
      {CKM_GOSTR3411, "-md_gost94"},     {0xD4321012, "-md_gost12_256"}, {0xD4321013, "-md_gost12_512"},
      {CKM_SHA_1, "-sha1"},              {CKM_SHA256, "-sha256"},        {CKM_SHA512, "-sha512"},
      {CKM_MD5, "-md5"},
  };
  for (const auto& c : cases) {
    // With -r openssl prints the hash first and the file name after a space, so cut keeps the
    // first field.
    std::string want = run("openssl dgst " + std::string(c.openssl) + " -r '" + dir + "/m' | cut -d' ' -f1");
    // Removes the line end that cut leaves. If openssl printed nothing, find_last_not_of gives
    // npos, npos + 1 is 0, and the string stays empty and fails the comparison below.
    want.erase(want.find_last_not_of("\n *") + 1);
    EXPECT_EQ(hexstr(digest(h, c.mechanism, MESSAGE, false)), want) << c.openssl;
    EXPECT_EQ(hexstr(digest(h, c.mechanism, MESSAGE, true)), want) << c.openssl << " in parts";
  }
  run("rm -rf '" + dir + "'");
}

TEST_F(OpsTest, DigestKnownAnswersAndRules)
{
  one_token();
  CK_SESSION_HANDLE h = open(0, false);
  // FIPS 180-2, "abc".
  EXPECT_EQ(hexstr(digest(h, CKM_SHA256, {'a', 'b', 'c'}, false)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // GOST R 34.11-2012 (RFC 6986), message M1 (the RFC prints its bytes last first), 256-bit hash.
  std::string text = "012345678901234567890123456789012345678901234567890123456789012";
  Bytes m1(text.begin(), text.end());
  EXPECT_EQ(hexstr(digest(h, 0xD4321012, m1, false)),
            "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500");
  // SHA-256 takes no parameter, so one that is present is refused whatever it holds. The next
  // C_DigestInit must succeed, so this refusal may not start an operation.
  CK_MECHANISM bad_param = {CKM_SHA256, const_cast<uint8_t*>(m1.data()), 16};
  EXPECT_EQ(C_DigestInit(h, &bad_param), CKR_MECHANISM_PARAM_INVALID);
  CK_MECHANISM gost512 = {0xD4321013, nullptr, 0};
  ASSERT_EQ(C_DigestInit(h, &gost512), CKR_OK);
  // The refused second init leaves the first operation running; the length query that follows uses
  // it.
  EXPECT_EQ(C_DigestInit(h, &gost512), CKR_OPERATION_ACTIVE);
  CK_ULONG n = 0;
  EXPECT_EQ(C_Digest(h, m1.data(), m1.size(), nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 64u);
  // 10 bytes are too few for the 64-byte hash. The call must write the needed length back over the
  // 10.
  n = 10;
  Bytes small(10);
  EXPECT_EQ(C_Digest(h, m1.data(), m1.size(), small.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 64u);
  // The operation is still running: finish it, then there is none.
  Bytes out(64);
  // n is 64 from the call before, which is just the size of out.
  EXPECT_EQ(C_Digest(h, m1.data(), m1.size(), out.data(), &n), CKR_OK);
  EXPECT_EQ(C_DigestUpdate(h, m1.data(), 1), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(OpsTest, DigestKeyOfAHiddenKeyEndsTheDigest)
{
  one_token();
  // This test needs a logged-in session, unlike the others here, because generating a key with
  // this mechanism is refused without a user.
  CK_SESSION_HANDLE h = user_session();
  CK_MECHANISM gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  std::vector<CK_ATTRIBUTE> t = {attr(CKA_TOKEN, FALSE_V)};
  ASSERT_EQ(C_GenerateKey(h, &gen, t.data(), t.size(), &key), CKR_OK);
  CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
  ASSERT_EQ(C_DigestInit(h, &sha), CKR_OK);
  // The digest would need the key's value, which is not available for a generated key. The call
  // fails and, as the next line checks, takes the running digest with it.
  EXPECT_EQ(C_DigestKey(h, key), CKR_KEY_HANDLE_INVALID);
  // pParameter is null here, so the expression yields the address of t, a readable byte. With
  // valid data the error has to come from the missing operation.
  EXPECT_EQ(C_DigestUpdate(h, sha.pParameter == nullptr ? reinterpret_cast<CK_BYTE_PTR>(&t) : nullptr, 1),
            CKR_OPERATION_NOT_INITIALIZED);
}

// RSA signatures of `openssl dgst -sha256 -sign` verified over the bare SHA-256 digest with
// CKM_RSA_PKCS, as the core library asks for them: public key template with the modulus in CKA_VALUE.
TEST_F(OpsTest, RsaSignaturesOfOpensslVerifyOnTheSoftwareSlot)
{
  one_token();
  CK_SESSION_HANDLE h = open(0, false);
  std::string dir = scratch("rsa");
  writeFile(dir + "/m", MESSAGE);
  // 1024 and 2048 bits give moduli and signatures of 128 and 256 bytes.
  for (int bits : {1024, 2048}) {
    std::string key = dir + "/k" + std::to_string(bits);
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " + key +
        " 2>/dev/null");
    run("openssl dgst -sha256 -sign " + key + " -out " + key + ".sig " + dir + "/m");
    // openssl prints "Modulus=" and the hex digits; cut takes what follows the equals sign.
    Bytes modulus = unhex(run("openssl rsa -in " + key + " -noout -modulus | cut -d= -f2"));
    Bytes sig = readFile(key + ".sig");
    Bytes hash = unhex(run("openssl dgst -sha256 -r " + dir + "/m | cut -d' ' -f1"));
    // The top bit of an RSA modulus is set, so its length is exactly bits / 8 with no leading zero
    // byte. The check also stops the test if openssl failed.
    ASSERT_EQ(modulus.size(), static_cast<size_t>(bits / 8));
    ASSERT_EQ(hash.size(), 32u);

    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_ULONG mbits = static_cast<CK_ULONG>(bits);
    // The exponent 65537 is 01 00 01, which reads the same in either byte order, so this test does
    // not show which order the module expects.
    Bytes exponent = {0x01, 0x00, 0x01};
    CK_OBJECT_HANDLE pub = create(h, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_TOKEN, FALSE_V),
                                      attr(CKA_VERIFY, TRUE_V), bytes_attr(CKA_VALUE, modulus),
                                      attr(CKA_MODULUS_BITS, mbits), attr(CKA_VALUE_BITS, mbits),
                                      bytes_attr(CKA_PUBLIC_EXPONENT, exponent)});
    // The signature covers the hash inside the PKCS#1 DigestInfo for SHA-256, while the call
    // passes the bare 32 bytes.
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_VerifyInit(h, &rsa, pub), CKR_OK);
    EXPECT_EQ(C_Verify(h, hash.data(), hash.size(), sig.data(), sig.size()), CKR_OK) << bits;
    // For a 128-byte signature these are the bytes 0, 64 and 127. Each attempt starts from a fresh
    // copy, so one bit is wrong at a time.
    for (size_t at : {size_t{0}, sig.size() / 2, sig.size() - 1}) {
      Bytes changed = sig;
      changed[at] ^= 0x01;
      ASSERT_EQ(C_VerifyInit(h, &rsa, pub), CKR_OK);
      EXPECT_EQ(C_Verify(h, hash.data(), hash.size(), changed.data(), changed.size()), CKR_SIGNATURE_INVALID);
    }
    // A value not below the modulus (a signature changed in its first byte may become one) is an invalid
    // signature like any other, not a refused input.
    Bytes all_ones(sig.size(), 0xFF);
    // The modulus is the smallest value out of range, and 0xFF in all bytes is the largest number
    // of that length, so both ends of the range are covered.
    for (const Bytes& beyond : {modulus, all_ones}) {
      ASSERT_EQ(C_VerifyInit(h, &rsa, pub), CKR_OK);
      EXPECT_EQ(C_Verify(h, hash.data(), hash.size(), const_cast<uint8_t*>(beyond.data()), beyond.size()),
                CKR_SIGNATURE_INVALID);
    }
    // Now the signature is right and the hash differs by one bit, which shows that the recovered
    // value is really compared with the caller's hash.
    Bytes other_hash = hash;
    other_hash[5] ^= 0x80;
    ASSERT_EQ(C_VerifyInit(h, &rsa, pub), CKR_OK);
    EXPECT_EQ(C_Verify(h, other_hash.data(), other_hash.size(), sig.data(), sig.size()), CKR_SIGNATURE_INVALID);
    // The hashing mechanism over the data itself, in one part and in parts.
    CK_MECHANISM sha_rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_VerifyInit(h, &sha_rsa, pub), CKR_OK);
    EXPECT_EQ(C_Verify(h, const_cast<uint8_t*>(MESSAGE.data()), MESSAGE.size(), sig.data(), sig.size()), CKR_OK);
    ASSERT_EQ(C_VerifyInit(h, &sha_rsa, pub), CKR_OK);
    // The split of 10 and 48 bytes must give the same hash inside the module as the single call
    // above.
    EXPECT_EQ(C_VerifyUpdate(h, const_cast<uint8_t*>(MESSAGE.data()), 10), CKR_OK);
    EXPECT_EQ(C_VerifyUpdate(h, const_cast<uint8_t*>(MESSAGE.data() + 10), MESSAGE.size() - 10), CKR_OK);
    EXPECT_EQ(C_VerifyFinal(h, sig.data(), sig.size()), CKR_OK);
  }
  run("rm -rf '" + dir + "'");
}

// Signatures made by openssl's GOST engine verify on the software slot with public-key objects of the
// keys' points (X then Y, little-endian, as certificates carry them), 256 and 512 bits.
TEST_F(OpsTest, GostSignaturesOfOpensslVerifyOnTheSoftwareSlot)
{
  one_token();
  CK_SESSION_HANDLE h = open(0, false);
  std::string dir = scratch("gost");
  writeFile(dir + "/m", MESSAGE);
  // Each row ties openssl's name of a parameter set to the identifier the module gets in
  // param_attr; the two must name the same set, or the signature will not verify.
  struct Case {
    const char* algorithm;
    const char* paramset;
    const char* md;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE type;
    CK_ATTRIBUTE_TYPE param_attr;
    const char* oid;
  };
  const Case cases[] = {
      {"gost2012_256", "A", "md_gost12_256", 0xD4321008, CKK_GOSTR3410, CKA_GOSTR3410_PARAMS, "06072A850302022301"},
      {"gost2012_256", "TCA", "md_gost12_256", 0xD4321008, CKK_GOSTR3410, CKA_GOSTR3410_PARAMS,
       "06092A8503070102010101"},
      {"gost2012_512", "A", "md_gost12_512", 0xD4321009, CKK_GOSTR3410_512, CKA_GOSTR3410_512_PARAMS,
       "06092A8503070102010201"},
      {"gost2012_512", "B", "md_gost12_512", 0xD4321009, CKK_GOSTR3410_512, CKA_GOSTR3410_512_PARAMS,
       "06092A8503070102010202"},
  };
  for (const auto& c : cases) {
    std::string key = dir + "/" + c.algorithm + c.paramset;
    // The file names join algorithm and parameter set, so the rows do not overwrite each other's
    // keys and signatures.
    run(std::string("openssl genpkey -engine gost -algorithm ") + c.algorithm + " -pkeyopt paramset:" + c.paramset +
        " -out " + key + " 2>/dev/null");
    run(std::string("openssl dgst -") + c.md + " -sign " + key + " -out " + key + ".sig " + dir + "/m");
    run("openssl pkey -engine gost -in " + key + " -pubout -outform DER -out " + key + ".pub 2>/dev/null");
    Bytes spki = readFile(key + ".pub"), sig = readFile(key + ".sig");
    // Two coordinates of 32 bytes for a 256-bit key and of 64 bytes for a 512-bit key.
    size_t point_len = c.type == CKK_GOSTR3410 ? 64 : 128;
    ASSERT_GT(spki.size(), point_len) << c.algorithm << c.paramset;
    // The key bits are the last element of the DER public key, so the point is its tail and the
    // headers need not be parsed. The size check above keeps the iterator inside the buffer.
    Bytes point(spki.end() - static_cast<long>(point_len), spki.end());
    Bytes oid = unhex(c.oid);
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = c.type;
    CK_OBJECT_HANDLE pub = create(h, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_TOKEN, FALSE_V),
                                      bytes_attr(CKA_VALUE, point), bytes_attr(c.param_attr, oid)});
    // The mechanism hashes the data itself, so the message is passed and not its digest.
    CK_MECHANISM m = {c.mechanism, nullptr, 0};
    ASSERT_EQ(C_VerifyInit(h, &m, pub), CKR_OK);
    EXPECT_EQ(C_Verify(h, const_cast<uint8_t*>(MESSAGE.data()), MESSAGE.size(), sig.data(), sig.size()), CKR_OK)
        << c.algorithm << " " << c.paramset;
    // Changes one bit in place, at byte 21 of a 64-byte signature or byte 42 of a 128-byte one.
    // The good signature is not needed again in this round.
    sig[sig.size() / 3] ^= 0x10;
    ASSERT_EQ(C_VerifyInit(h, &m, pub), CKR_OK);
    EXPECT_EQ(C_Verify(h, const_cast<uint8_t*>(MESSAGE.data()), MESSAGE.size(), sig.data(), sig.size()),
              CKR_SIGNATURE_INVALID);
  }
  run("rm -rf '" + dir + "'");
}

// ECDSA signatures of openssl over NIST curves: the point as X then Y, each little-endian, and the
// signature r, s exchanged, as the module takes GOST keys and signatures.
TEST_F(OpsTest, EcdsaSignaturesOfOpensslVerifyOnTheSoftwareSlot)
{
  one_token();
  CK_SESSION_HANDLE h = open(0, false);
  std::string dir = scratch("ecdsa");
  writeFile(dir + "/m", MESSAGE);
  struct Case {
    const char* curve;
    const char* oid;
    size_t field;
  };
  const Case cases[] = {{"prime256v1", "06082A8648CE3D030107", 32}, {"secp384r1", "06052B81040022", 48}};
  for (const auto& c : cases) {
    std::string key = dir + "/" + c.curve;
    run(std::string("openssl ecparam -name ") + c.curve + " -genkey -noout -out " + key);
    run("openssl dgst -sha256 -sign " + key + " -out " + key + ".sig " + dir + "/m");
    // openssl prints the public point as hex over several lines between "pub:" and "ASN1 OID"; sed
    // selects that range and grep drops the two marker lines.
    std::string text = run("openssl ec -in " + key + " -text -noout 2>/dev/null | sed -n '/^pub:/,/^ASN1/p' | "
                           "grep -v -e pub: -e ASN1");
    Bytes pub = unhex(text);
    // The point is uncompressed: one leading format byte and two coordinates, 65 bytes for
    // prime256v1 and 97 for secp384r1. The slices below rely on this length.
    ASSERT_EQ(pub.size(), 1 + 2 * c.field) << c.curve;
    Bytes x(pub.begin() + 1, pub.begin() + 1 + static_cast<long>(c.field)), y(pub.end() - static_cast<long>(c.field), pub.end());
    // openssl gives the coordinates with the highest byte first and the module wants the lowest
    // first, so each is reversed by itself; reversing the whole point would also swap X and Y.
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
    Bytes point = x;
    point.insert(point.end(), y.begin(), y.end());
    // DER SEQUENCE { INTEGER r, INTEGER s } to s || r, each of the field's length.
    std::string parsed = run("openssl asn1parse -inform DER -in " + key + ".sig | grep INTEGER | sed 's/.*://'");
    std::vector<Bytes> ints;
    size_t at = 0;
    while (at < parsed.size()) {
      // Takes one line of output per integer. On a last line without a line end find returns npos,
      // and substr then takes all that is left.
      size_t end = parsed.find('\n', at);
      Bytes v = unhex(parsed.substr(at, end - at));
      // Brings the number to the length of the field without changing its value: a 31-byte r on
      // prime256v1 gets one zero byte in front. The padding must come after the cut, or the
      // subtraction could wrap.
      while (v.size() > c.field)
        v.erase(v.begin());
      v.insert(v.begin(), c.field - v.size(), 0);
      ints.push_back(v);
      at = end == std::string::npos ? parsed.size() : end + 1;
    }
    // Both integers must have been found before ints[0] and ints[1] are used.
    ASSERT_EQ(ints.size(), 2u);
    // s comes first, then r. Both keep the highest byte first, unlike the coordinates of the
    // point.
    Bytes sig = ints[1];
    sig.insert(sig.end(), ints[0].begin(), ints[0].end());
    Bytes oid = unhex(c.oid);
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_EC;
    CK_OBJECT_HANDLE obj = create(h, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_TOKEN, FALSE_V),
                                      bytes_attr(CKA_VALUE, point), bytes_attr(CKA_EC_PARAMS, oid)});
    CK_MECHANISM m = {CKM_ECDSA_SHA256, nullptr, 0};
    ASSERT_EQ(C_VerifyInit(h, &m, obj), CKR_OK);
    EXPECT_EQ(C_Verify(h, const_cast<uint8_t*>(MESSAGE.data()), MESSAGE.size(), sig.data(), sig.size()), CKR_OK)
        << c.curve;
    // The first byte belongs to s after the exchange.
    sig[0] ^= 1;
    ASSERT_EQ(C_VerifyInit(h, &m, obj), CKR_OK);
    EXPECT_EQ(C_Verify(h, const_cast<uint8_t*>(MESSAGE.data()), MESSAGE.size(), sig.data(), sig.size()),
              CKR_SIGNATURE_INVALID);
  }
  // Raw ECDSA has no multi-part form.
  CK_MECHANISM raw = {CKM_ECDSA, nullptr, 0};
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_KEY_TYPE type = CKK_EC;
  // The point is filler of the right length, 32 bytes for each coordinate: no signature is checked
  // with this key, it is there to get past C_VerifyInit.
  Bytes point(64, 0x21), oid = unhex("06082A8648CE3D030107");
  CK_OBJECT_HANDLE obj = create(h, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_TOKEN, FALSE_V),
                                    bytes_attr(CKA_VALUE, point), bytes_attr(CKA_EC_PARAMS, oid)});
  ASSERT_EQ(C_VerifyInit(h, &raw, obj), CKR_OK);
  // The refused update also ends the operation, which is why the same call then finds none.
  EXPECT_EQ(C_VerifyUpdate(h, point.data(), 10), CKR_FUNCTION_FAILED);
  EXPECT_EQ(C_VerifyUpdate(h, point.data(), 10), CKR_OPERATION_NOT_INITIALIZED);
  run("rm -rf '" + dir + "'");
}

TEST_F(OpsTest, VerifyInitRefusals)
{
  one_token();
  CK_SESSION_HANDLE h = open(0, false);
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_KEY_TYPE rsa_type = CKK_RSA;
  Bytes modulus(256, 0xC5), modulus200(200, 0xC5);
  // Both exponents have the value 65537; the second has a leading zero byte, and that form is
  // refused.
  Bytes e_ok = {0x01, 0x00, 0x01}, e_zero = {0x00, 0x01, 0x00, 0x01};
  // The arguments are named byte strings because the attributes point into them during create().
  // The template leaves out CKA_VERIFY and the bit lengths, and the good key still passes
  // C_VerifyInit.
  auto rsa_key = [&](Bytes& m, Bytes& e) {
    return create(h, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, rsa_type), attr(CKA_TOKEN, FALSE_V),
                      bytes_attr(CKA_VALUE, m), bytes_attr(CKA_PUBLIC_EXPONENT, e)});
  };
  CK_MECHANISM sha_rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  // create() takes these keys; the exponent and the modulus length are judged at C_VerifyInit. 200
  // bytes are 1600 bits, refused with another code than the exponent.
  EXPECT_EQ(C_VerifyInit(h, &sha_rsa, rsa_key(modulus, e_zero)), CKR_MECHANISM_PARAM_INVALID);
  EXPECT_EQ(C_VerifyInit(h, &sha_rsa, rsa_key(modulus200, e_ok)), CKR_MECHANISM_INVALID);
  CK_OBJECT_HANDLE good = rsa_key(modulus, e_ok);
  ASSERT_EQ(C_VerifyInit(h, &sha_rsa, good), CKR_OK);
  EXPECT_EQ(C_VerifyInit(h, &sha_rsa, good), CKR_OPERATION_ACTIVE);
  Bytes big(600, 1);
  // 600 bytes are far more than the 256 of the modulus. This is an argument error, while a wrong
  // signature of the right length gives CKR_SIGNATURE_INVALID.
  EXPECT_EQ(C_Verify(h, big.data(), 10, big.data(), big.size()), CKR_ARGUMENTS_BAD);

  // A GOST key without parameter attributes is taken as CryptoPro B and keeps CKA_EC_PARAMS.
  CK_KEY_TYPE gost = CKK_GOSTR3410;
  Bytes point(64, 0x11);
  CK_OBJECT_HANDLE g = create(h, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, gost), attr(CKA_TOKEN, FALSE_V),
                                  bytes_attr(CKA_VALUE, point)});
  CK_MECHANISM raw = {CKM_GOSTR3410, nullptr, 0};
  ASSERT_EQ(C_VerifyInit(h, &raw, g), CKR_OK);
  Bytes sig63(63, 1), hash(32, 2);
  // A signature for this key has 64 bytes. One byte less gives the length error, before the
  // content matters.
  EXPECT_EQ(C_Verify(h, hash.data(), hash.size(), sig63.data(), sig63.size()), CKR_SIGNATURE_LEN_RANGE);
  // Reads the attribute from a key whose template had no parameters, so the value can only have
  // been filled in by the module.
  EXPECT_EQ(attribute(h, g, CKA_EC_PARAMS), unhex("06072A850302022302"));
  // Both attributes name the same parameter set, so there is no conflict of values: giving the two
  // together is what is refused.
  Bytes both = unhex("06072A850302022302");
  CK_OBJECT_HANDLE two = create(h, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, gost), attr(CKA_TOKEN, FALSE_V),
                                    bytes_attr(CKA_VALUE, point), bytes_attr(CKA_EC_PARAMS, both),
                                    bytes_attr(CKA_GOSTR3410_PARAMS, both)});
  EXPECT_EQ(C_VerifyInit(h, &raw, two), CKR_KEY_TYPE_INCONSISTENT);
  CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
  EXPECT_EQ(C_VerifyRecoverInit(h, &ecdsa, g), CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace
