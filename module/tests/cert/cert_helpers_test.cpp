// Certificate, revocation-list and request helpers against chains made by openssl's GOST engine on
// every parameter set the module verifies, plus the value and text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cert_fixtures.h"
#include "module/src/cert/cert.h"
#include "module/src/cert/oids.h"
#include "GOSTR3410-2012-PublicKeyParameters.h"
#include "RevokedCertificates.h"

using cert_test::Bytes;
using cert_test::chainFile;
using cert_test::hex;

namespace {

struct CertDeleter {
  void operator()(Certificate_t* c) const { cert_free(c); }
};
struct CrlDeleter {
  void operator()(CertificateList_t* c) const { crl_free(c); }
};
using CertPtr = std::unique_ptr<Certificate_t, CertDeleter>;
using CrlPtr = std::unique_ptr<CertificateList_t, CrlDeleter>;

CertPtr decodeCert(const Bytes& der)
{
  CertPtr cert(cert_alloc());
  EXPECT_EQ(cert_decode(cert.get(), der.data(), der.size()), 0u);
  return cert;
}

CrlPtr decodeCrl(const Bytes& der)
{
  CrlPtr crl(crl_alloc());
  EXPECT_EQ(crl_decode(crl.get(), der.data(), der.size()), 0u);
  return crl;
}

// The last byte of a certificate or list is inside its signature BIT STRING.
Bytes withBadSignature(Bytes der)
{
  der.back() ^= 0x01;
  return der;
}

class EveryParameterSet : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryParameterSet, ChainSignaturesVerifyAndTamperingIsCaught)
{
  const std::string set = GetParam();
  auto root = decodeCert(chainFile(set, "root.der"));
  auto inter = decodeCert(chainFile(set, "inter.der"));
  auto ee = decodeCert(chainFile(set, "ee.der"));
  EXPECT_EQ(cert_verify(inter.get(), root.get()), 0u);
  EXPECT_EQ(cert_verify(ee.get(), inter.get()), 0u);
  EXPECT_EQ(cert_verify(root.get(), root.get()), 0u);
  EXPECT_EQ(cert_verify(ee.get(), root.get()), CERT_BAD_SIGNATURE);

  auto forged = decodeCert(withBadSignature(chainFile(set, "ee.der")));
  EXPECT_EQ(cert_verify(forged.get(), inter.get()), CERT_BAD_SIGNATURE);
  // A changed subject: the signed part no longer matches its signature.
  Bytes changed = chainFile(set, "ee.der");
  auto at = std::search(changed.begin(), changed.end(), std::begin("User"), std::end("User") - 1);
  ASSERT_NE(at, changed.end());
  *at = 'u';
  auto altered = decodeCert(changed);
  EXPECT_EQ(cert_verify(altered.get(), inter.get()), CERT_BAD_SIGNATURE);
}

TEST_P(EveryParameterSet, RevocationListIsReadAndItsSignatureChecked)
{
  const std::string set = GetParam();
  auto inter = decodeCert(chainFile(set, "inter.der"));
  auto root = decodeCert(chainFile(set, "root.der"));
  auto crl = decodeCrl(chainFile(set, "crl.der"));
  auto revoked = decodeCert(chainFile(set, "revoked.der"));
  auto ee = decodeCert(chainFile(set, "ee.der"));
  uint8_t flag = 7;
  EXPECT_EQ(crl_check_cert(crl.get(), revoked.get(), &flag), 0u);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(crl_check_cert(crl.get(), ee.get(), &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(crl_verify(crl.get(), inter.get()), 0u);
  EXPECT_EQ(crl_verify(crl.get(), root.get()), CERT_BAD_SIGNATURE);
  auto forged = decodeCrl(withBadSignature(chainFile(set, "crl.der")));
  EXPECT_EQ(crl_verify(forged.get(), inter.get()), CERT_BAD_SIGNATURE);

  RevokedCertificate_t* entry = nullptr;
  EXPECT_EQ(crl_get_cert_info(crl.get(), revoked.get(), &entry), 0u);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(equals_type(&asn_DEF_INTEGER, &entry->userCertificate, &revoked->tbsCertificate.serialNumber));
  ASN_STRUCT_FREE(asn_DEF_RevokedCertificate, entry);
  entry = nullptr;
  EXPECT_EQ(crl_get_cert_info(crl.get(), ee.get(), &entry), 0u);
  EXPECT_EQ(entry, nullptr);
}

TEST_P(EveryParameterSet, OnlyCertificateAuthoritiesMayIssue)
{
  const std::string set = GetParam();
  EXPECT_TRUE(cert_may_issue(decodeCert(chainFile(set, "root.der")).get()));
  EXPECT_TRUE(cert_may_issue(decodeCert(chainFile(set, "inter.der")).get()));
  EXPECT_FALSE(cert_may_issue(decodeCert(chainFile(set, "ee.der")).get()));
  EXPECT_FALSE(cert_may_issue(decodeCert(chainFile(set, "rootv1.der")).get()));
}

TEST_P(EveryParameterSet, ReencodingGivesTheDecodedBytes)
{
  for (const char* name : {"root.der", "inter.der", "ee.der", "future.der", "byee.der"}) {
    Bytes der = chainFile(GetParam(), name);
    auto cert = decodeCert(der);
    uint8_t* out = nullptr;
    size_t len = 0;
    ASSERT_EQ(cert_encode(cert.get(), &out, &len), 0u) << name;
    EXPECT_EQ(Bytes(out, out + len), der) << name;
    free(out);
  }
}

INSTANTIATE_TEST_SUITE_P(Gost, EveryParameterSet, ::testing::ValuesIn(cert_test::parameterSets()));

TEST(CertValidity, BothBoundsAreInclusiveInEitherTimeType)
{
  auto expired = decodeCert(chainFile("cpA", "expired.der"));  // 2020-01-01 .. 2021-01-01, UTCTime
  auto future = decodeCert(chainFile("cpA", "future.der"));    // 2040-01-01 .. 2050-01-01 (GeneralizedTime)
  const struct {
    Certificate_t* cert;
    time_t when;
    uint32_t expected;
  } cases[] = {
    {expired.get(), 1577836800, 0},  {expired.get(), 1577836799, CERT_OUT_OF_VALIDITY},
    {expired.get(), 1609459200, 0},  {expired.get(), 1609459201, CERT_OUT_OF_VALIDITY},
    {future.get(), 2208988800, 0},   {future.get(), 2208988799, CERT_OUT_OF_VALIDITY},
    {future.get(), 2524608000, 0},   {future.get(), 2524608001, CERT_OUT_OF_VALIDITY},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cert_check_validity_with_date(c.cert, c.when), c.expected) << c.when;
  EXPECT_EQ(cert_check_validity(expired.get()), CERT_OUT_OF_VALIDITY);
  EXPECT_EQ(cert_check_validity(future.get()), CERT_OUT_OF_VALIDITY);
  EXPECT_EQ(cert_check_validity(decodeCert(chainFile("cpA", "ee.der")).get()), 0u);
}

TEST(CertValidity, LocalTimeZoneNeitherMattersNorChanges)
{
  auto expired = decodeCert(chainFile("cpA", "expired.der"));
  setenv("TZ", "Asia/Vladivostok", 1);
  tzset();
  EXPECT_EQ(cert_check_validity_with_date(expired.get(), 1577836800), 0u);
  EXPECT_EQ(cert_check_validity_with_date(expired.get(), 1577836799), CERT_OUT_OF_VALIDITY);
  EXPECT_STREQ(getenv("TZ"), "Asia/Vladivostok");
  unsetenv("TZ");
  tzset();
}

TEST(CertDecode, RefusesGarbageAndIgnoresTrailingBytes)
{
  Bytes der = chainFile("cpA", "ee.der");
  CertPtr cert(cert_alloc());
  Bytes cut(der.begin(), der.end() - 10);
  EXPECT_EQ(cert_decode(cert.get(), cut.data(), cut.size()), CERT_DECODE);
  Bytes crlBytes = chainFile("cpA", "crl.der");
  EXPECT_EQ(cert_decode(cert.get(), crlBytes.data(), crlBytes.size()), CERT_DECODE);
  EXPECT_EQ(cert_decode(cert.get(), der.data(), 0), CERT_BAD_ARG);
  Bytes longer = der;
  longer.insert(longer.end(), {0xde, 0xad});
  EXPECT_EQ(cert_decode(cert.get(), longer.data(), longer.size()), 0u);
  uint8_t* out = nullptr;
  size_t len = 0;
  ASSERT_EQ(cert_encode(cert.get(), &out, &len), 0u);
  EXPECT_EQ(Bytes(out, out + len), der);
  EXPECT_EQ(cert_encode(cert.get(), &out, &len), CERT_BAD_ARG);  // output must start empty
  free(out);
  // A BIT STRING may leave at most 7 bits unused (the signature's count byte set to 67).
  Bytes badBits = der;
  ASSERT_EQ(badBits[badBits.size() - 65], 0x00);
  badBits[badBits.size() - 65] = 67;
  EXPECT_EQ(cert_decode(cert.get(), badBits.data(), badBits.size()), CERT_DECODE);
}

// Replaces the issuer's key parameters by {publicKeyParamSet, digestParamSet}.
void setKeyParameters(Certificate_t* cert, const uint32_t* set, uint32_t setLen, const uint32_t* digest,
                      uint32_t digestLen)
{
  GOSTR3410_2012_PublicKeyParameters_t params{};
  OBJECT_IDENTIFIER_t* pk = &params.publicKeyParamSet;
  ASSERT_EQ(create_oid(set, setLen, &pk), 0u);
  ASSERT_EQ(create_oid(digest, digestLen, &params.digestParamSet), 0u);
  AlgorithmIdentifier_t& alg = cert->tbsCertificate.subjectPublicKeyInfo.algorithm;
  ASN_STRUCT_FREE(asn_DEF_ANY, alg.parameters);
  alg.parameters = nullptr;
  ASSERT_EQ(create_any(&asn_DEF_GOSTR3410_2012_PublicKeyParameters, &params, &alg.parameters), 0u);
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_GOSTR3410_2012_PublicKeyParameters, &params);
}

TEST(CertVerify, UnsupportedPairsAndForeignKeys)
{
  auto inter = decodeCert(chainFile("tc256A", "inter.der"));
  auto ee = decodeCert(chainFile("tc256A", "ee.der"));
  // The implied digest set of a TC 26 key, written out, verifies the same.
  setKeyParameters(inter.get(), id_tc26_gost_3410_12_256_paramSetA, id_tc26_gost_3410_12_256_paramSetA_LEN,
                   id_tc26_gost3411_12_256, id_tc26_gost3411_12_256_LEN);
  EXPECT_EQ(cert_verify(ee.get(), inter.get()), 0u);
  setKeyParameters(inter.get(), id_tc26_gost_3410_12_256_paramSetA, id_tc26_gost_3410_12_256_paramSetA_LEN,
                   id_tc26_gost3411_12_512, id_tc26_gost3411_12_512_LEN);
  EXPECT_EQ(cert_verify(ee.get(), inter.get()), CERT_UNSUPPORTED);
  // A parameter set the module has no curve for.
  setKeyParameters(inter.get(), id_GostR3410_2001_signParamSets, id_GostR3410_2001_signParamSets_LEN,
                   id_tc26_gost3411_12_256, id_tc26_gost3411_12_256_LEN);
  EXPECT_EQ(cert_verify(ee.get(), inter.get()), CERT_UNSUPPORTED);

  std::string dir = cert_test::chainsFolder();
  ASSERT_EQ(cert_test::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/rsa.key -subj /CN=rsa "
                           "-days 2 -outform DER -out " + dir + "/rsa.der 2>/dev/null"), 0);
  auto rsa = decodeCert(cert_test::readFile(dir + "/rsa.der"));
  EXPECT_EQ(cert_verify(ee.get(), rsa.get()), CERT_CONVERT);
  // A certificate signed with RSA cannot be checked at all.
  EXPECT_EQ(cert_verify(rsa.get(), inter.get()), CERT_UNSUPPORTED);
}

TEST(Crl, RevokedListStates)
{
  auto ee = decodeCert(chainFile("cpB", "ee.der"));
  auto crl = decodeCrl(chainFile("cpB", "crl.der"));
  RevokedCertificates_t* list = crl->tbsCertList.revokedCertificates;
  ASSERT_NE(list, nullptr);
  RevokedCertificate_t* entry = nullptr;
  EXPECT_EQ(crl_get_cert_info_by_sn(crl.get(), &ee->tbsCertificate.serialNumber, &entry), 0u);
  EXPECT_EQ(entry, nullptr);

  // No list: nothing is revoked. An empty list: its own code.
  crl->tbsCertList.revokedCertificates = nullptr;
  uint8_t flag = 1;
  EXPECT_EQ(crl_check_cert(crl.get(), ee.get(), &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(crl_get_cert_info_by_sn(crl.get(), &ee->tbsCertificate.serialNumber, &entry), 0u);
  RevokedCertificates_t empty{};
  crl->tbsCertList.revokedCertificates = &empty;
  EXPECT_EQ(crl_get_cert_info_by_sn(crl.get(), &ee->tbsCertificate.serialNumber, &entry), CERT_EMPTY_REVOKED);
  crl->tbsCertList.revokedCertificates = list;
}

TEST(Crl, ListWithoutNextUpdateDoesNotDecode)
{
  // The same minimal list {signature, issuer, thisUpdate[, nextUpdate]}: nextUpdate is required here.
  Bytes withNext = hex("3050303b300a06082a85030701010302300f310d300b06035504031304726f6f74170d3230303130313030"
                       "303030305a170d3230303130313030303030305a300a06082a8503070101030203050000000000");
  Bytes without = hex("3041302c300a06082a85030701010302300f310d300b06035504031304726f6f74170d3230303130313030"
                      "303030305a300a06082a8503070101030203050000000000");
  CrlPtr crl(crl_alloc());
  EXPECT_EQ(crl_decode(crl.get(), withNext.data(), withNext.size()), 0u);
  EXPECT_EQ(crl_decode(crl.get(), without.data(), without.size()), CERT_DECODE);
}

TEST(SignatureBytes, HalvesAreSwappedForGostAlgorithmsOnly)
{
  Bytes sr(64);
  for (int i = 0; i < 64; i++)
    sr[i] = static_cast<uint8_t>(i);
  BIT_STRING_t bits{};
  bits.buf = sr.data();
  bits.size = 64;
  OBJECT_IDENTIFIER_t* alg = nullptr;
  ASSERT_EQ(create_oid(id_tc26_signwithdigest_gost3410_12_256, id_tc26_signwithdigest_gost3410_12_256_LEN, &alg), 0u);
  uint8_t* out = nullptr;
  size_t len = 0;
  ASSERT_EQ(sign_bitstr_to_bytes(&bits, alg, &out, &len), 0u);
  ASSERT_EQ(len, 64u);
  EXPECT_EQ(out[0], 32);
  EXPECT_EQ(out[32], 0);
  free(out);
  ASN_STRUCT_FREE(asn_DEF_OBJECT_IDENTIFIER, alg);
  alg = nullptr;
  const uint32_t rsaSha256[] = {1, 2, 840, 113549, 1, 1, 11};
  ASSERT_EQ(create_oid(rsaSha256, 7, &alg), 0u);
  EXPECT_EQ(sign_bitstr_to_bytes(&bits, alg, &out, &len), CERT_UNSUPPORTED);
  EXPECT_EQ(out, nullptr);
  ASN_STRUCT_FREE(asn_DEF_OBJECT_IDENTIFIER, alg);
  EXPECT_EQ(sign_bytes_to_bitstr(), 0xFFFFFFFFu);
}

TEST(OidChecks, ParentAndEqual)
{
  OBJECT_IDENTIFIER_t* oid = nullptr;
  ASSERT_EQ(create_oid(id_tc26_gost_3410_12_256_paramSetA, id_tc26_gost_3410_12_256_paramSetA_LEN, &oid), 0u);
  EXPECT_TRUE(check_oid_parent(oid, id_tc26_gost_3410_12_256_constants, 8));
  EXPECT_FALSE(check_oid_equal(oid, id_tc26_gost_3410_12_256_constants, 8));
  EXPECT_TRUE(check_oid_equal(oid, id_tc26_gost_3410_12_256_paramSetA, 9));
  EXPECT_FALSE(check_oid_parent(oid, id_tc26_gost_3410_12_512_constants, 8));
  uint32_t* arcs = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(get_oid_arcs(oid, &arcs, &count), 0u);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(arcs[2], 643u);
  free(arcs);
  ASN_STRUCT_FREE(asn_DEF_OBJECT_IDENTIFIER, oid);

  // A first subidentifier padded with 80 (value 5 read as 2.(5-80)) is refused, not read past.
  uint8_t padded[] = {0x80, 0x05, 0x01};
  OBJECT_IDENTIFIER_t odd{};
  odd.buf = padded;
  odd.size = sizeof(padded);
  EXPECT_EQ(get_oid_arcs(&odd, &arcs, &count), CERT_CONVERT);
  EXPECT_FALSE(check_oid_parent(&odd, id_tc26_gost_3410_12_256_constants, 2));
}

TEST(TextHelpers, Str2bin)
{
  const struct {
    const char* text;
    size_t startLen;
    uint32_t rc;
    const char* bytes;
  } cases[] = {
    {"0A0b", 0, 0, "0a0b"},
    {"0102", 8, 0, "0000000000000102"},
    {"", 3, 0, "000000"},
    {"0G", 2, 0x90000001u, ""},
    {"ABC", 2, 0x90000001u, ""},
  };
  for (const auto& c : cases) {
    size_t len = c.startLen;
    uint8_t* buffer = len ? static_cast<uint8_t*>(malloc(len)) : nullptr;
    if (buffer)
      memset(buffer, 0xEE, len);
    EXPECT_EQ(str2bin(c.text, &buffer, &len), c.rc) << c.text;
    EXPECT_EQ(Bytes(buffer, buffer + len), hex(c.bytes)) << c.text;
    free(buffer);
  }
}

TEST(TextHelpers, ParseKeyValue)
{
  const struct {
    const char* text;
    uint32_t rc;
    std::vector<std::string> keys, values;
  } cases[] = {
    {"{2.5.4.3=x}{1.2.643.100.1=123}", 0, {"2.5.4.3", "1.2.643.100.1"}, {"x", "123"}},
    {"junk{cn=a=b} and {o=Org}", 0, {"CN", "O"}, {"a=b", "Org"}},
    {"{=x}", CERT_BAD_ARG, {}, {}},
    {"{a=}", CERT_BAD_ARG, {}, {}},
    {"{a=1", CERT_BAD_ARG, {}, {}},
  };
  for (const auto& c : cases) {
    char** keys = nullptr;
    char** values = nullptr;
    size_t count = 99;
    EXPECT_EQ(parse_key_value(c.text, &keys, &values, &count), c.rc) << c.text;
    std::vector<std::string> gotKeys, gotValues;
    for (size_t i = 0; i < count; i++) {
      gotKeys.emplace_back(keys[i]);
      gotValues.emplace_back(values[i]);
      free(keys[i]);
      free(values[i]);
    }
    free(keys);
    free(values);
    if (c.rc == 0) {
      EXPECT_EQ(gotKeys, c.keys) << c.text;
      EXPECT_EQ(gotValues, c.values) << c.text;
    }
  }
}

}  // namespace

namespace {

TEST(RequestInfo, KeyAlgorithmFollowsTheParameterSet)
{
  Name_t subject{};
  subject.present = Name_PR_rdnSequence;
  const Bytes key(64, 0x11);
  const struct {
    Bytes param;
    uint32_t rc;
    Bytes spkiAlgorithm;  // DER of the AlgorithmIdentifier
  } cases[] = {
    {hex("06072A850302022301"), 0, hex("301F06082A85030701010101301306072A8503020223010608 2A85030701010202")},
    {hex("06072A850302022400"), 0, hex("301F06082A85030701010101301306072A8503020224000608 2A85030701010202")},
    {hex("06092A8503070102010101"), 0,
     hex("302106082A85030701010101301506092A85030701020101010608 2A85030701010202")},
    {hex("06092A8503070102010203"), 0,
     hex("302106082A85030701010102301506092A85030701020102030608 2A85030701010203")},
    {hex("06092A864886F70D010101"), CERT_UNSUPPORTED, {}},
    {hex("0407010203"), CERT_DECODE, {}},
  };
  for (const auto& c : cases) {
    CertificationRequestInfo_t* info = nullptr;
    EXPECT_EQ(creq_init_info(key.data(), key.size(), c.param.data(), c.param.size(), &subject, nullptr, nullptr, &info),
              c.rc);
    if (c.rc) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    uint8_t* der = nullptr;
    size_t len = 0;
    ASSERT_EQ(asn_to_der(&asn_DEF_AlgorithmIdentifier, &info->subjectPKInfo.algorithm, &der, &len), 0u);
    EXPECT_EQ(Bytes(der, der + len), c.spkiAlgorithm);
    free(der);
    // The key is an OCTET STRING inside the BIT STRING.
    const BIT_STRING_t& bits = info->subjectPKInfo.subjectPublicKey;
    EXPECT_EQ(Bytes(bits.buf, bits.buf + 2), hex("0440"));
    ASN_STRUCT_FREE(asn_DEF_CertificationRequestInfo, info);
  }
}

TEST(Copies, SignedPartsOfCertificatesAndLists)
{
  auto ee = decodeCert(chainFile("cpA", "ee.der"));
  TBSCertificate_t* tbs = nullptr;
  ASSERT_EQ(cert_get_tbs_cert(ee.get(), &tbs), 0u);
  EXPECT_TRUE(equals_type(&asn_DEF_TBSCertificate, tbs, &ee->tbsCertificate));
  EXPECT_EQ(cert_get_tbs_cert(ee.get(), &tbs), CERT_BAD_ARG);  // the output must start empty
  ASN_STRUCT_FREE(asn_DEF_TBSCertificate, tbs);
  auto crl = decodeCrl(chainFile("cpA", "crl.der"));
  TBSCertList_t* list = nullptr;
  ASSERT_EQ(crl_get_tbs(crl.get(), &list), 0u);
  EXPECT_TRUE(equals_type(&asn_DEF_TBSCertList, list, &crl->tbsCertList));
  ASN_STRUCT_FREE(asn_DEF_TBSCertList, list);
}

}  // namespace
