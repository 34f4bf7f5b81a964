// Operations with keys of the simulated token: key pairs, signatures made by the token and checked
// here and by openssl, structured-data signing, and the key transport the core library runs.
#include <map>

#include "module/tests/ops/ops_support.h"

extern "C" {
#include "module/src/ops/ops.h"
}

namespace {

using namespace ops_test;

constexpr CK_MECHANISM_TYPE GOST512_PAIR = 0xD4321005, GOST256_HASH = 0xD4321008, GOST512_RAW = 0xD4321006,
                            GOST512_HASH = 0xD4321009;
constexpr CK_ATTRIBUTE_TYPE GOST512_PARAMS = 0xD4321004;

const Bytes OID_CP_C = unhex("06072A850302022303");
const Bytes OID_CP_B = unhex("06072A850302022302");
const Bytes OID_TC26_256A = unhex("06092A8503070102010101");
const Bytes OID_TC26_512B = unhex("06092A8503070102010202");
const Bytes OID_TC26_512C = unhex("06092A8503070102010203");

Bytes der(uint8_t tag, const Bytes& value)
{
  Bytes out{tag};
  if (value.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (value.size() < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(value.size() >> 8));
    out.push_back(static_cast<uint8_t>(value.size()));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SubjectPublicKeyInfo of a GOST R 34.10-2012 key: the point as the module gives it (X then Y,
// little-endian), as in certificates.
Bytes spki(const Bytes& point, const Bytes& param_oid, bool gost2001 = false)
{
  bool big = point.size() == 128;
  Bytes alg = gost2001 ? unhex("06062A8503020213") : big ? unhex("06082A85030701010102") : unhex("06082A85030701010101");
  Bytes hash = gost2001 ? unhex("06072A850302021E01")
                        : big ? unhex("06082A85030701010203") : unhex("06082A85030701010202");
  Bytes params = big ? der(0x30, param_oid) : der(0x30, cat({param_oid, hash}));
  return der(0x30, cat({der(0x30, cat({alg, params})), der(0x03, cat({{0x00}, der(0x04, point)}))}));
}

// Two simulated tokens in two readers, each with a session logged in and a key pair (CryptoPro C
// unless a party asks for another).
class TwoTokens : public OpsTest {
protected:
  struct Party {
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    Bytes point;
  };
  std::vector<CK_SLOT_ID> slots;
  void SetUp() override
  {
    OpsTest::SetUp();
    second = make_token();
    pcsc_fake::add_reader("Sim Reader 00");
    pcsc_fake::add_reader("Sim Reader 01");
    pcsc_fake::insert_card("Sim Reader 00", token);
    pcsc_fake::insert_card("Sim Reader 01", second);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    slots = slot_list(true);
    ASSERT_EQ(slots.size(), 2u);
  }
  Party party(size_t index, CK_MECHANISM_TYPE pair = CKM_GOSTR3410_KEY_PAIR_GEN, const Bytes& params = OID_CP_C)
  {
    Party p;
    p.session = user_session(slots.at(index));
    key_pair(p.session, pair, params, &p.pub, &p.priv);
    p.point = attribute(p.session, p.pub, CKA_VALUE);
    return p;
  }
  // The parameter record of key agreement 0xD4321007.
  struct AgreementParams {
    uint64_t kdf;
    const uint8_t* pub;
    uint64_t pub_len;
    const uint8_t* ukm;
    uint64_t ukm_len;
  };
  // Each party derives a Kuznyechik key from its own key and the other's point; each key enciphers
  // the same block (empty when the derivation fails).
  std::pair<Bytes, Bytes> agree(const Party& x, const Party& y, uint64_t kdf, const Bytes& ukm)
  {
    CK_KEY_TYPE kuz = 0xD4321004;
    std::vector<CK_ATTRIBUTE> templ = {attr(CKA_KEY_TYPE, kuz)};
    auto side = [&](const Party& self, const Party& peer) {
      AgreementParams p = {kdf, peer.point.data(), peer.point.size(), ukm.data(), ukm.size()};
      CK_MECHANISM m = {0xD4321007, &p, sizeof p};
      CK_OBJECT_HANDLE k = 0;
      CK_RV rv = C_DeriveKey(self.session, &m, self.priv, templ.data(), templ.size(), &k);
      EXPECT_EQ(rv, CKR_OK) << kdf;
      return rv == CKR_OK ? encrypt(self.session, 0xD432101E, k, Bytes(16, 0x42), Bytes(16, 0)) : Bytes{};
    };
    return {side(x, y), side(y, x)};
  }

private:
  std::shared_ptr<cardsim::VuderCard> second;
};

TEST_F(OpsTest, TokenSignaturesVerifyHereAndWithOpenssl)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  std::string dir = scratch("sign");
  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<uint8_t>(i * 7);
  writeFile(dir + "/m", data);
  struct Case {
    CK_MECHANISM_TYPE pair, sign;
    Bytes params;
    CK_ATTRIBUTE_TYPE param_attr;
    size_t sig_len;
    const char* md;
    bool gost2001 = false;
  };
  const Case cases[] = {
      {CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410_WITH_GOSTR3411, OID_CP_A, CKA_GOSTR3410_PARAMS, 64, "md_gost94", true},
      {CKM_GOSTR3410_KEY_PAIR_GEN, GOST256_HASH, OID_CP_A, CKA_GOSTR3410_PARAMS, 64, "md_gost12_256"},
      {CKM_GOSTR3410_KEY_PAIR_GEN, GOST256_HASH, OID_CP_B, CKA_GOSTR3410_PARAMS, 64, "md_gost12_256"},
      {CKM_GOSTR3410_KEY_PAIR_GEN, GOST256_HASH, OID_CP_C, CKA_GOSTR3410_PARAMS, 64, "md_gost12_256"},
      {CKM_GOSTR3410_KEY_PAIR_GEN, GOST256_HASH, OID_TC26_256A, CKA_GOSTR3410_PARAMS, 64, "md_gost12_256"},
      {GOST512_PAIR, GOST512_HASH, OID_TC26_512A, GOST512_PARAMS, 128, "md_gost12_512"},
      {GOST512_PAIR, GOST512_HASH, OID_TC26_512B, GOST512_PARAMS, 128, "md_gost12_512"},
      {GOST512_PAIR, GOST512_HASH, OID_TC26_512C, CKA_GOSTR3410_PARAMS, 128, "md_gost12_512"},
  };
  for (const auto& c : cases) {
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    key_pair(h, c.pair, c.params, &pub, &priv, c.param_attr);
    EXPECT_EQ(pub & 0x3FFFFFFFFFFFFFFFULL, priv & 0x3FFFFFFFFFFFFFFFULL);
    Bytes sig = sign(h, c.sign, priv, data);
    ASSERT_EQ(sig.size(), c.sig_len);
    EXPECT_EQ(verify(h, c.sign, pub, data, sig), CKR_OK);
    Bytes other = data;
    other[100] ^= 1;
    EXPECT_EQ(verify(h, c.sign, pub, other, sig), CKR_SIGNATURE_INVALID);
    Bytes bad = sig;
    bad[3] ^= 1;
    EXPECT_EQ(verify(h, c.sign, pub, data, bad), CKR_SIGNATURE_INVALID);

    // openssl with the GOST engine checks the same signature against the public key.
    Bytes point = attribute(h, pub, CKA_VALUE);
    writeFile(dir + "/pub.der", spki(point, c.params, c.gost2001));
    writeFile(dir + "/sig", sig);
    run("openssl pkey -pubin -inform DER -in " + dir + "/pub.der -out " + dir + "/pub.pem");
    std::string out = run(std::string("openssl dgst -") + c.md + " -verify " + dir + "/pub.pem -signature " + dir +
                          "/sig " + dir + "/m");
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  }
  run("rm -rf '" + dir + "'");
}

TEST_F(OpsTest, RawGostSigningAndItsRules)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_C, &pub, &priv);
  // The raw mechanism signs a ready hash; the hash mechanism over data gives a signature of that
  // data's hash that the raw mechanism verifies too.
  Bytes hash(32);
  for (size_t i = 0; i < hash.size(); i++)
    hash[i] = static_cast<uint8_t>(0xF0 - i);
  Bytes sig = sign(h, CKM_GOSTR3410, priv, hash);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, hash, sig), CKR_OK);
  // The raw mechanism takes a hash of the key's size only, as it signs one.
  Bytes hash31(hash.begin(), hash.end() - 1);
  EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, hash31, sig), CKR_DATA_LEN_RANGE);
  Bytes hash33(hash);
  hash33.push_back(0);
  EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, hash33, sig), CKR_DATA_LEN_RANGE);
  Bytes other(hash);
  other[0] ^= 1;
  EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, other, sig), CKR_SIGNATURE_INVALID);
  // Signature halves exchanged: a signature with its halves swapped back does not verify.
  Bytes swapped(sig.begin() + 32, sig.end());
  swapped.insert(swapped.end(), sig.begin(), sig.begin() + 32);
  EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, hash, swapped), CKR_SIGNATURE_INVALID);

  CK_RV rv = CKR_OK;
  sign(h, GOST512_RAW, priv, hash, &rv);
  EXPECT_EQ(rv, CKR_MECHANISM_INVALID);

  CK_MECHANISM raw = {CKM_GOSTR3410, nullptr, 0};
  ASSERT_EQ(C_SignInit(h, &raw, priv), CKR_OK);
  EXPECT_EQ(C_SignInit(h, &raw, priv), CKR_OPERATION_ACTIVE);
  EXPECT_EQ(C_SignUpdate(h, hash.data(), hash.size()), CKR_FUNCTION_FAILED);
  CK_ULONG n = 64;
  EXPECT_EQ(C_SignFinal(h, sig.data(), &n), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(C_SignInit(h, &raw, priv), CKR_OK);
  Bytes big(513, 1);
  n = 64;
  EXPECT_EQ(C_Sign(h, big.data(), big.size(), sig.data(), &n), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(C_Sign(h, hash.data(), hash.size(), sig.data(), &n), CKR_OPERATION_NOT_INITIALIZED);
  // A public key is no signing key; a private key is no verification key.
  EXPECT_EQ(C_SignInit(h, &raw, pub), CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(C_VerifyInit(h, &raw, priv), CKR_KEY_HANDLE_INVALID);
  CK_MECHANISM with_param = {CKM_GOSTR3410, hash.data(), 4};
  EXPECT_EQ(C_SignInit(h, &with_param, priv), CKR_MECHANISM_PARAM_INVALID);

  // GOST R 34.11-94 hashing takes a parameter of up to 32 bytes as the start of its start vector;
  // a longer one leaves the vector zero.
  Bytes data(50, 0x44), start4 = {1, 2, 3, 4}, start33(33, 9);
  auto sign_with = [&](const Bytes& param) {
    CK_MECHANISM m = {CKM_GOSTR3410_WITH_GOSTR3411, const_cast<uint8_t*>(param.data()), param.size()};
    EXPECT_EQ(C_SignInit(h, &m, priv), CKR_OK);
    Bytes out(64);
    CK_ULONG len = out.size();
    EXPECT_EQ(C_Sign(h, data.data(), data.size(), out.data(), &len), CKR_OK);
    return out;
  };
  auto verify_with = [&](const Bytes& param, const Bytes& signature) {
    CK_MECHANISM m = {CKM_GOSTR3410_WITH_GOSTR3411, param.empty() ? nullptr : const_cast<uint8_t*>(param.data()),
                      param.size()};
    EXPECT_EQ(C_VerifyInit(h, &m, pub), CKR_OK);
    return C_Verify(h, data.data(), data.size(), const_cast<uint8_t*>(signature.data()), signature.size());
  };
  Bytes s4 = sign_with(start4), s33 = sign_with(start33);
  Bytes padded = start4;
  padded.resize(32, 0);
  EXPECT_EQ(verify_with(padded, s4), CKR_OK);
  EXPECT_EQ(verify_with({}, s4), CKR_SIGNATURE_INVALID);
  EXPECT_EQ(verify_with({}, s33), CKR_OK);
}

// A 512-bit token key signs a 64-byte hash with the raw mechanism; 256-bit sizes and mechanisms are
// refused for it.
TEST_F(OpsTest, RawSigningWithA512BitKey)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, GOST512_PAIR, OID_TC26_512C, &pub, &priv, GOST512_PARAMS);
  EXPECT_EQ(attribute(h, pub, CKA_VALUE).size(), 128u);
  Bytes hash(64);
  for (size_t i = 0; i < hash.size(); i++)
    hash[i] = static_cast<uint8_t>(0x80 + i);
  Bytes sig = sign(h, GOST512_RAW, priv, hash);
  ASSERT_EQ(sig.size(), 128u);
  EXPECT_EQ(verify(h, GOST512_RAW, pub, hash, sig), CKR_OK);
  Bytes bad = sig;
  bad[70] ^= 1;
  EXPECT_EQ(verify(h, GOST512_RAW, pub, hash, bad), CKR_SIGNATURE_INVALID);
  CK_RV rv = CKR_OK;
  sign(h, CKM_GOSTR3410, priv, Bytes(hash.begin(), hash.begin() + 32), &rv);
  EXPECT_EQ(rv, CKR_MECHANISM_INVALID);
  sign(h, GOST256_HASH, priv, hash, &rv);
  EXPECT_EQ(rv, CKR_MECHANISM_INVALID);
}

TEST_F(OpsTest, KeyPairGenerationRules)
{
  one_token();
  CK_SESSION_HANDLE pub_session = open(1);
  CK_MECHANISM m = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  Bytes p512 = OID_TC26_512A;
  std::vector<CK_ATTRIBUTE> pub_t = {attr(CKA_TOKEN, TRUE_V)};
  std::vector<CK_ATTRIBUTE> priv_t = {attr(CKA_TOKEN, TRUE_V), attr(CKA_SIGN, TRUE_V)};
  EXPECT_EQ(C_GenerateKeyPair(pub_session, &m, pub_t.data(), 1, priv_t.data(), 2, &pub, &priv), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(login(pub_session), CKR_OK);
  CK_SESSION_HANDLE read_only = open(1, false);
  const size_t keys_before = find_class(read_only, CKO_PRIVATE_KEY).size();
  EXPECT_EQ(C_GenerateKeyPair(read_only, &m, pub_t.data(), 1, priv_t.data(), 2, &pub, &priv), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(find_class(read_only, CKO_PRIVATE_KEY).size(), keys_before);
  std::vector<CK_ATTRIBUTE> wrong_set = {attr(CKA_SIGN, TRUE_V), bytes_attr(CKA_GOSTR3410_PARAMS, p512)};
  EXPECT_EQ(C_GenerateKeyPair(pub_session, &m, pub_t.data(), 1, wrong_set.data(), 2, &pub, &priv),
            CKR_KEY_TYPE_INCONSISTENT);
  std::vector<CK_ATTRIBUTE> no_usage = {attr(CKA_TOKEN, TRUE_V)};
  EXPECT_EQ(C_GenerateKeyPair(pub_session, &m, pub_t.data(), 1, no_usage.data(), 1, &pub, &priv),
            CKR_ATTRIBUTE_VALUE_INVALID);
  CK_MECHANISM m512 = {GOST512_PAIR, nullptr, 0};
  Bytes cp_c = OID_CP_C;
  std::vector<CK_ATTRIBUTE> small_set = {attr(CKA_SIGN, TRUE_V), bytes_attr(CKA_GOSTR3410_PARAMS, cp_c)};
  EXPECT_EQ(C_GenerateKeyPair(pub_session, &m512, pub_t.data(), 1, small_set.data(), 2, &pub, &priv),
            CKR_KEY_TYPE_INCONSISTENT);
  Bytes unknown = unhex("06072A850302022324");
  std::vector<CK_ATTRIBUTE> unknown_set = {attr(CKA_SIGN, TRUE_V), bytes_attr(CKA_GOSTR3410_PARAMS, unknown)};
  EXPECT_EQ(C_GenerateKeyPair(pub_session, &m, pub_t.data(), 1, unknown_set.data(), 2, &pub, &priv),
            CKR_DOMAIN_PARAMS_INVALID);
  // Without a parameter set: CryptoPro B under CKA_GOSTR3410_PARAMS.
  ASSERT_EQ(C_GenerateKeyPair(pub_session, &m, pub_t.data(), 1, priv_t.data(), 2, &pub, &priv), CKR_OK);
  EXPECT_EQ(attribute(pub_session, priv, CKA_GOSTR3410_PARAMS), unhex("06072A850302022302"));
  EXPECT_EQ(attribute(pub_session, pub, CKA_VALUE).size(), 64u);
  EXPECT_EQ(pub ^ priv, 0x4000000000000000ULL);
}

// CMS signed attributes and a certification-request info carrying the token key's own public key
// are signed, in one part and in several; anything else is refused.
TEST_F(OpsTest, StructuredDataSigning)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_C, &pub, &priv);
  Bytes oid_ct = unhex("06092A864886F70D010903"), oid_md = unhex("06092A864886F70D010904");
  Bytes ct = der(0x30, cat({oid_ct, der(0x31, unhex("06092A864886F70D010701"))}));
  Bytes md = der(0x30, cat({oid_md, der(0x31, der(0x04, Bytes(32, 0xAB)))}));
  Bytes attrs = der(0x31, cat({ct, md}));
  Bytes point = attribute(h, pub, CKA_VALUE);
  auto request_info = [&](const Bytes& key) {
    Bytes name = der(0x30, der(0x31, der(0x30, cat({unhex("0603550403"), der(0x0C, {'T'})}))));
    return der(0x30, cat({unhex("020100"), name, spki(key, OID_CP_C), unhex("A000")}));
  };
  Bytes own = request_info(point);
  Bytes foreign_point = point;
  foreign_point[0] ^= 1;
  Bytes foreign = request_info(foreign_point);

  for (const Bytes* data : {&attrs, &own}) {
    Bytes sig = sign(h, 0xA3A00061, priv, *data);
    ASSERT_EQ(sig.size(), 64u);
    // The signature is of the data's GOST R 34.11-2012-256 hash.
    EXPECT_EQ(verify(h, GOST256_HASH, pub, *data, sig), CKR_OK);
    // The same in parts.
    CK_MECHANISM m = {0xA3A00061, nullptr, 0};
    ASSERT_EQ(C_SignInit(h, &m, priv), CKR_OK);
    ASSERT_EQ(C_SignUpdate(h, const_cast<uint8_t*>(data->data()), 5), CKR_OK);
    ASSERT_EQ(C_SignUpdate(h, const_cast<uint8_t*>(data->data() + 5), data->size() - 5), CKR_OK);
    CK_ULONG n = 64;
    Bytes sig2(64);
    ASSERT_EQ(C_SignFinal(h, sig2.data(), &n), CKR_OK);
    EXPECT_EQ(verify(h, GOST256_HASH, pub, *data, sig2), CKR_OK);
  }
  CK_RV rv = CKR_OK;
  sign(h, 0xA3A00061, priv, der(0x31, cat({ct, md, ct})), &rv);
  EXPECT_EQ(rv, CKR_DATA_INVALID);
  sign(h, 0xA3A00061, priv, foreign, &rv);
  EXPECT_EQ(rv, CKR_DATA_INVALID);
  sign(h, 0xA3A00062, priv, attrs, &rv);
  EXPECT_EQ(rv, CKR_MECHANISM_INVALID);
  sign(h, 0xA3A00061, priv, unhex("3080"), &rv);
  EXPECT_EQ(rv, CKR_ARGUMENTS_BAD);
}

// The core library's key transport: the sender derives with 0xA3A00051 (kdf 1, wrap method 1, the
// S-box DER of set Z, an 8-byte UKM) and encrypts the content with an IV-generating mechanism and an
// 8-byte zero buffer; the recipient, on a second token, derives with 0xA3A00052 and decrypts with the
// IV left in that buffer.
TEST_F(TwoTokens, KeyTransportBetweenTwoTokens)
{
  Party a_side = party(0), b_side = party(1);
  CK_SESSION_HANDLE a = a_side.session, b = b_side.session;
  CK_OBJECT_HANDLE priv_a = a_side.priv, priv_b = b_side.priv;
  const Bytes &point_a = a_side.point, &point_b = b_side.point;
  Bytes sbox_z = unhex("06092A8503070102050101");
  Bytes cp_a = unhex("06072A850302021F01");

  struct Case {
    CK_KEY_TYPE type;
    CK_MECHANISM_TYPE enc, dec;
  };
  const Case cases[] = {{CKK_GOST28147, 0xA3A00032, 0xA3A00042}, {0xA3A00013, 0xA3A00034, 0xA3A00044},
                        {0xD4321004, 0xA3A00038, 0xA3A00048}};
  Bytes plain(1000);
  for (size_t i = 0; i < plain.size(); i++)
    plain[i] = static_cast<uint8_t>(i ^ (i >> 3));
  struct Params {
    uint64_t kdf;
    const uint8_t* pub;
    uint64_t pub_len;
    uint8_t* ukm;
    uint64_t ukm_len, wrap;
    const uint8_t* sbox;
    uint64_t sbox_len;
    uint8_t* enc;
    uint64_t enc_len;
    uint8_t* mac;
    uint64_t mac_len;
  };
  static_assert(sizeof(Params) == 96);
  Bytes previous_ukm;
  for (const auto& c : cases) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = c.type;
    std::vector<CK_ATTRIBUTE> templ = {attr(CKA_CLASS, cls),        attr(CKA_KEY_TYPE, type),
                                       attr(CKA_TOKEN, FALSE_V),     attr(CKA_PRIVATE, FALSE_V),
                                       bytes_attr(CKA_GOST28147_PARAMS, cp_a), attr(CKA_EXTRACTABLE, TRUE_V),
                                       attr(CKA_HAS_RESET, TRUE_V)};
    Bytes ukm(8, 0), enc(32, 0), mac(4, 0);
    Params p = {1, point_b.data(), point_b.size(), ukm.data(), 8, 1, sbox_z.data(), sbox_z.size(),
                enc.data(), 32, mac.data(), 4};
    CK_MECHANISM send = {0xA3A00051, &p, sizeof p};
    // Wrong buffer lengths are refused before anything is made.
    for (auto [enc_len, mac_len] : {std::pair<uint64_t, uint64_t>{31, 4}, {32, 5}}) {
      Params bad = p;
      bad.enc_len = enc_len;
      bad.mac_len = mac_len;
      CK_MECHANISM m = {0xA3A00051, &bad, sizeof bad};
      CK_OBJECT_HANDLE none = 0;
      EXPECT_EQ(C_DeriveKey(a, &m, priv_a, templ.data(), templ.size(), &none), CKR_ARGUMENTS_BAD);
    }
    CK_OBJECT_HANDLE key_a = 0;
    ASSERT_EQ(C_DeriveKey(a, &send, priv_a, templ.data(), templ.size(), &key_a), CKR_OK) << std::hex << c.type;
    EXPECT_NE(ukm, Bytes(8, 0));
    EXPECT_NE(ukm, previous_ukm);
    previous_ukm = ukm;
    Bytes iv(8, 0);
    Bytes cipher = encrypt_iv(a, c.enc, key_a, plain, iv);
    ASSERT_EQ(cipher.size(), plain.size());
    EXPECT_NE(iv, Bytes(8, 0));

    Params r = {1, point_a.data(), point_a.size(), ukm.data(), 8, 1, sbox_z.data(), sbox_z.size(),
                enc.data(), 32, mac.data(), 4};
    CK_MECHANISM receive = {0xA3A00052, &r, sizeof r};
    CK_OBJECT_HANDLE key_b = 0;
    ASSERT_EQ(C_DeriveKey(b, &receive, priv_b, templ.data(), templ.size(), &key_b), CKR_OK);
    EXPECT_EQ(decrypt(b, c.dec, key_b, cipher, iv), plain);
    // A changed MAC: the transported key does not unwrap.
    Bytes bad_mac = mac;
    bad_mac[0] ^= 1;
    r.mac = bad_mac.data();
    EXPECT_EQ(C_DeriveKey(b, &receive, priv_b, templ.data(), templ.size(), &key_b), CKR_WRAPPED_KEY_INVALID);
  }
  // Parameter lengths other than 96 are refused.
  Params p{};
  CK_MECHANISM short_param = {0xA3A00051, &p, 95};
  CK_OBJECT_HANDLE none = 0;
  CK_KEY_TYPE type = CKK_GOST28147;
  std::vector<CK_ATTRIBUTE> templ = {attr(CKA_KEY_TYPE, type)};
  EXPECT_EQ(C_DeriveKey(a, &short_param, priv_a, templ.data(), templ.size(), &none), CKR_MECHANISM_PARAM_INVALID);
}

// A refused transport leaves no new object behind.
TEST_F(TwoTokens, RefusedTransportLeavesNothing)
{
  Party a_side = party(0), b_side = party(1);
  CK_SESSION_HANDLE a = a_side.session;
  Bytes ukm(8, 0), enc(32, 0), mac(4, 0);
  struct {
    uint64_t kdf;
    const uint8_t* pub;
    uint64_t pub_len;
    uint8_t* ukm;
    uint64_t ukm_len, wrap;
    const uint8_t* sbox;
    uint64_t sbox_len;
    uint8_t* enc;
    uint64_t enc_len;
    uint8_t* mac;
    uint64_t mac_len;
  } p = {1, b_side.point.data(), 64, ukm.data(), 8, 3, nullptr, 0, enc.data(), 32, mac.data(), 4};
  CK_KEY_TYPE type = CKK_GOST28147;
  std::vector<CK_ATTRIBUTE> templ = {attr(CKA_KEY_TYPE, type)};
  CK_MECHANISM m = {0xA3A00051, &p, sizeof p};
  size_t before = find_class(a, CKO_SECRET_KEY).size();
  CK_OBJECT_HANDLE none = 0;
  EXPECT_EQ(C_DeriveKey(a, &m, a_side.priv, templ.data(), templ.size(), &none), CKR_ARGUMENTS_BAD);  // wrap mode 3
  CK_KEY_TYPE rsa = CKK_RSA;
  std::vector<CK_ATTRIBUTE> no_gen = {attr(CKA_KEY_TYPE, rsa)};
  p.wrap = 0;
  EXPECT_EQ(C_DeriveKey(a, &m, a_side.priv, no_gen.data(), no_gen.size(), &none), CKR_TEMPLATE_INCONSISTENT);
  EXPECT_EQ(find_class(a, CKO_SECRET_KEY).size(), before);
}

// The public-key object of a token key, with the template's extra attributes.
TEST_F(OpsTest, PublicKeyOfATokenKey)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &priv);
  std::string label = "derived public";
  CK_KEY_TYPE other = CKK_RSA;
  std::vector<CK_ATTRIBUTE> templ = {{CKA_LABEL, label.data(), label.size()}, attr(CKA_KEY_TYPE, other)};
  CK_MECHANISM m = {0xD432100A, nullptr, 0};
  CK_OBJECT_HANDLE out = 0;
  ASSERT_EQ(C_DeriveKey(h, &m, priv, templ.data(), templ.size(), &out), CKR_OK);
  EXPECT_EQ(attribute(h, out, CKA_LABEL), Bytes(label.begin(), label.end()));
  EXPECT_EQ(attribute(h, out, CKA_VALUE), attribute(h, pub, CKA_VALUE));
  CK_KEY_TYPE gost = CKK_GOSTR3410;
  Bytes want(reinterpret_cast<uint8_t*>(&gost), reinterpret_cast<uint8_t*>(&gost) + sizeof gost);
  EXPECT_EQ(attribute(h, out, CKA_KEY_TYPE), want);
  // It verifies the token key's signatures.
  Bytes hash(32, 0x5A);
  CK_MECHANISM raw = {CKM_GOSTR3410, nullptr, 0};
  ASSERT_EQ(C_SignInit(h, &raw, priv), CKR_OK);
  CK_ULONG n = 64;
  Bytes sig(64);
  ASSERT_EQ(C_Sign(h, hash.data(), hash.size(), sig.data(), &n), CKR_OK);
  EXPECT_EQ(verify(h, CKM_GOSTR3410, out, hash, sig), CKR_OK);
}

// The token is shared: another application logging out (or resetting the card) ends the login on the
// token while this module's session still shows it. A login then makes it again on the token and the
// session's key handles stay; while the token keeps the login, a login sends no PIN (spends no try).
TEST_F(OpsTest, ALoginTheTokenLostToAnotherApplicationIsMadeAgain)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_B, &pub, &priv);
  const Bytes hash(32, 0x5A);
  auto session_state = [&] {
    CK_SESSION_INFO info{};
    EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
    return info.state;
  };
  auto another_application_logs_out = [] {
    sc_card other{};
    ASSERT_EQ(sc_connect("Sim Reader 00", "T0", &other), 0u);
    ASSERT_EQ(app_forget_pin(&other), 0u);
    sc_disconnect(&other);
  };

  auto login_sends_no_pin = [&] {
    pcsc_fake::clear_transcript();
    EXPECT_EQ(login(h), CKR_USER_ALREADY_LOGGED_IN);
    for (const auto& e : pcsc_fake::transcript())
      EXPECT_FALSE(e.command.size() > 5 && e.command[1] == 0x20) << "a PIN was sent";
  };
  login_sends_no_pin();

  another_application_logs_out();
  // A token that cannot tell (it answers the question with an error) leaves the module's word standing.
  pcsc_fake::fault_on_command(unhex("00200005"), pcsc_fake::replace_sw_fault(0x6D00));
  login_sends_no_pin();
  CK_RV rv = CKR_OK;
  sign(h, CKM_GOSTR3410, priv, hash, &rv);
  EXPECT_EQ(rv, CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(login(h), CKR_OK);
  EXPECT_EQ(session_state(), CKS_RW_USER_FUNCTIONS);
  const Bytes signature = sign(h, CKM_GOSTR3410, priv, hash);
  EXPECT_EQ(verify(h, CKM_GOSTR3410, pub, hash, signature), CKR_OK);

  // A wrong PIN then leaves the session logged out, as the token is; the right one logs it in.
  another_application_logs_out();
  const std::string wrong = "00000000";
  EXPECT_EQ(C_Login(h, CKU_USER, didavo_test::text(wrong), wrong.size()), CKR_PIN_INCORRECT);
  EXPECT_EQ(session_state(), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(login(h), CKR_OK);
  EXPECT_EQ(session_state(), CKS_RW_USER_FUNCTIONS);
}

// The generator of a session: seeded from the token's challenge; a request above 10 MiB fails after
// the generator has been seeded afresh.
TEST_F(OpsTest, GeneratorStateLimits)
{
  pcsc_fake::add_reader("Sim Reader 00");
  pcsc_fake::insert_card("Sim Reader 00", token);
  sc_card conn{};
  ASSERT_EQ(sc_connect("Sim Reader 00", "T0", &conn), 0u);
  gen_state* g = nullptr;
  Bytes a(32), b(32);
  ASSERT_EQ(prng_state_challenge(&g, &conn, a.size(), a.data()), 0u);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(prng_state_challenge(&g, &conn, b.size(), b.data()), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(g->count, 64u);
  std::vector<uint8_t> big(0xA00001);
  EXPECT_EQ(prng_state_challenge(&g, &conn, big.size(), big.data()), 0x90000001u);
  EXPECT_EQ(g->count, 0u);  // seeded afresh
  EXPECT_EQ(prng_state_challenge(nullptr, &conn, 1, a.data()), 0x90000001u);
  gen_state_free(&g);
  EXPECT_EQ(g, nullptr);
  sc_disconnect(&conn);
}

// Key agreement: the same derived key on both sides for every kdf, and its argument rules.
TEST_F(TwoTokens, KeyAgreementBothSidesAgree)
{
  Party a_side = party(0), b_side = party(1);
  CK_SESSION_HANDLE a = a_side.session;
  CK_OBJECT_HANDLE priv_a = a_side.priv, pub_a = a_side.pub;
  const Bytes& point_b = b_side.point;
  // The simulated token takes 8-byte UKMs.
  Bytes ukm = unhex("0102030405060708");
  using Params = AgreementParams;
  CK_KEY_TYPE kuz = 0xD4321004;
  std::vector<CK_ATTRIBUTE> templ = {attr(CKA_KEY_TYPE, kuz)};
  std::map<uint64_t, Bytes> by_kdf;
  for (uint64_t kdf : {uint64_t{1}, uint64_t{9}, uint64_t{0xD4321026}, uint64_t{0xD4321025}}) {
    auto [ca, cb] = agree(a_side, b_side, kdf, ukm);
    ASSERT_FALSE(ca.empty()) << kdf;
    EXPECT_EQ(ca, cb) << kdf;
    by_kdf[kdf] = ca;
  }
  // Both names of KDF_TREE_GOSTR3411_2012_256 give the same key; the other methods give others.
  EXPECT_EQ(by_kdf[9], by_kdf[0xD4321026]);
  EXPECT_NE(by_kdf[1], by_kdf[9]);
  EXPECT_NE(by_kdf[0xD4321025], by_kdf[9]);
  // A key type that is no derivation target fails in the library and leaves no object.
  size_t before = find_class(a, CKO_SECRET_KEY).size();
  CK_KEY_TYPE gost_public = CKK_GOSTR3410;
  std::vector<CK_ATTRIBUTE> no_target = {attr(CKA_KEY_TYPE, gost_public)};
  Params pt = {1, point_b.data(), 64, ukm.data(), ukm.size()};
  CK_MECHANISM mt = {0xD4321007, &pt, sizeof pt};
  CK_OBJECT_HANDLE kt = 0;
  EXPECT_EQ(C_DeriveKey(a, &mt, priv_a, no_target.data(), no_target.size(), &kt), CKR_TEMPLATE_INCONSISTENT);
  EXPECT_EQ(find_class(a, CKO_SECRET_KEY).size(), before);
  Params bad_ukm = {1, point_b.data(), 64, ukm.data(), 7};
  CK_MECHANISM m = {0xD4321007, &bad_ukm, sizeof bad_ukm};
  CK_OBJECT_HANDLE none = 0;
  EXPECT_EQ(C_DeriveKey(a, &m, priv_a, templ.data(), templ.size(), &none), CKR_ARGUMENTS_BAD);
  Bytes long_ukm(33, 1);
  bad_ukm.ukm = long_ukm.data();
  bad_ukm.ukm_len = 33;
  EXPECT_EQ(C_DeriveKey(a, &m, priv_a, templ.data(), templ.size(), &none), CKR_ARGUMENTS_BAD);
  Params ok = {1, point_b.data(), 64, ukm.data(), 8};
  CK_MECHANISM wrong_len = {0xD4321007, &ok, 48};
  EXPECT_EQ(C_DeriveKey(a, &wrong_len, priv_a, templ.data(), templ.size(), &none), CKR_MECHANISM_PARAM_INVALID);
  CK_MECHANISM good = {0xD4321007, &ok, sizeof ok};
  std::vector<CK_ATTRIBUTE> no_type = {attr(CKA_TOKEN, FALSE_V)};
  EXPECT_EQ(C_DeriveKey(a, &good, priv_a, no_type.data(), no_type.size(), &none), CKR_TEMPLATE_INCOMPLETE);
  std::vector<CK_ATTRIBUTE> on_token = {attr(CKA_KEY_TYPE, kuz), attr(CKA_TOKEN, TRUE_V)};
  EXPECT_EQ(C_DeriveKey(a, &good, priv_a, on_token.data(), on_token.size(), &none), CKR_TEMPLATE_INCONSISTENT);
  EXPECT_EQ(C_DeriveKey(a, &good, pub_a, templ.data(), templ.size(), &none), CKR_KEY_HANDLE_INVALID);
  // The derived key holds what was derived: a template naming a value or its length is refused,
  // for the secret-key derivations and for the public key of a token key alike.
  Bytes chosen(32, 0);
  CK_ULONG chosen_len = 32;
  std::vector<CK_ATTRIBUTE> with_value = {attr(CKA_KEY_TYPE, kuz), {CKA_VALUE, chosen.data(), chosen.size()}};
  std::vector<CK_ATTRIBUTE> with_len = {attr(CKA_KEY_TYPE, kuz), attr(CKA_VALUE_LEN, chosen_len)};
  CK_MECHANISM public_of_token_key = {0xD432100A, nullptr, 0};
  before = find_class(a, CKO_SECRET_KEY).size();
  size_t public_before = find_class(a, CKO_PUBLIC_KEY).size();
  for (CK_MECHANISM* mech : {&good, &public_of_token_key}) {
    for (auto* hostile : {&with_value, &with_len}) {
      none = 0;
      EXPECT_EQ(C_DeriveKey(a, mech, priv_a, hostile->data(), hostile->size(), &none), CKR_TEMPLATE_INCONSISTENT)
          << std::hex << mech->mechanism;
      EXPECT_EQ(none, 0u);
    }
  }
  EXPECT_EQ(find_class(a, CKO_SECRET_KEY).size(), before);
  EXPECT_EQ(find_class(a, CKO_PUBLIC_KEY).size(), public_before);
}

// Key agreement with 512-bit token keys: the token gets the peer's 128-byte point, both sides agree.
TEST_F(TwoTokens, KeyAgreementWith512BitKeys)
{
  Party a_side = party(0, GOST512_PAIR, OID_TC26_512B), b_side = party(1, GOST512_PAIR, OID_TC26_512B);
  ASSERT_EQ(a_side.point.size(), 128u);
  for (uint64_t kdf : {uint64_t{1}, uint64_t{9}}) {
    auto [ca, cb] = agree(a_side, b_side, kdf, unhex("0807060504030201"));
    ASSERT_FALSE(ca.empty()) << kdf;
    EXPECT_EQ(ca, cb) << kdf;
  }
}

// C_Sign belongs right after C_SignInit: after a C_SignUpdate it ends the operation with
// CKR_OPERATION_ACTIVE (a size query included) instead of signing the parts and its own data
// together. The MAC of the data in one C_Sign is that of the same data in parts through C_SignFinal.
TEST_F(OpsTest, SignAfterSignUpdateEndsTheOperation)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_MECHANISM gen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
  std::vector<CK_ATTRIBUTE> t = {attr(CKA_TOKEN, FALSE_V)};
  CK_OBJECT_HANDLE mac_key = 0, pub = 0, priv = 0;
  ASSERT_EQ(C_GenerateKey(h, &gen, t.data(), t.size(), &mac_key), CKR_OK);
  key_pair(h, CKM_GOSTR3410_KEY_PAIR_GEN, OID_CP_A, &pub, &priv);
  struct Case {
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_HANDLE key;
  };
  const Case cases[] = {{CKM_GOST28147_MAC, mac_key}, {CKM_GOSTR3410_WITH_GOSTR3411, priv}, {0xA3A00061, priv}};
  Bytes abc = {'a', 'b', 'c'}, def = {'d', 'e', 'f'};
  for (const Case& c : cases) {
    CK_MECHANISM m = {c.mechanism, nullptr, 0};
    for (bool size_query : {false, true}) {
      ASSERT_EQ(C_SignInit(h, &m, c.key), CKR_OK) << std::hex << c.mechanism;
      ASSERT_EQ(C_SignUpdate(h, abc.data(), abc.size()), CKR_OK) << std::hex << c.mechanism;
      Bytes out(128);
      CK_ULONG n = out.size();
      EXPECT_EQ(C_Sign(h, def.data(), def.size(), size_query ? nullptr : out.data(), &n), CKR_OPERATION_ACTIVE)
          << std::hex << c.mechanism << " size query " << size_query;
      EXPECT_EQ(C_SignUpdate(h, def.data(), def.size()), CKR_OPERATION_NOT_INITIALIZED) << std::hex << c.mechanism;
    }
  }
  CK_MECHANISM mac = {CKM_GOST28147_MAC, nullptr, 0};
  Bytes abcdef = {'a', 'b', 'c', 'd', 'e', 'f'};
  Bytes whole = sign(h, CKM_GOST28147_MAC, mac_key, abcdef);
  ASSERT_EQ(whole.size(), 4u);
  ASSERT_EQ(C_SignInit(h, &mac, mac_key), CKR_OK);
  ASSERT_EQ(C_SignUpdate(h, abc.data(), abc.size()), CKR_OK);
  ASSERT_EQ(C_SignUpdate(h, def.data(), def.size()), CKR_OK);
  Bytes parts(4);
  CK_ULONG n = parts.size();
  ASSERT_EQ(C_SignFinal(h, parts.data(), &n), CKR_OK);
  EXPECT_EQ(parts, whole);
}

}  // namespace
