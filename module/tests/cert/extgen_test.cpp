// Extension generators: known DER of each value, the common frame's argument checks and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cert_fixtures.h"
#include "module/src/cert/extgen.h"
#include "CRLDistributionPoints.h"
#include "DistributionPoint.h"
#include "DistributionPointName.h"
#include "GeneralName.h"

using cert_test::Bytes;
using cert_test::hex;

namespace {

Bytes valueOf(const Extension_t* ext)
{
  return Bytes(ext->extnValue.buf, ext->extnValue.buf + ext->extnValue.size);
}

Bytes derOf(const Extension_t* ext)
{
  uint8_t* der = nullptr;
  size_t len = 0;
  EXPECT_EQ(asn_to_der(&asn_DEF_Extension, ext, &der, &len), 0u);
  Bytes out(der, der + len);
  free(der);
  return out;
}

Bytes text(const char* s)
{
  return Bytes(s, s + strlen(s));
}

TEST(ExtensionGenerators, KnownValues)
{
  static const char* const purposes[] = {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"};
  static const char* const policy[] = {"1.2.643.100.113.1"};
  static const char* const methods[] = {"1.3.6.1.5.5.7.48.2"};
  static const char* const uris[] = {"http://x"};
  static const char* const statements[] = {"0.4.0.1862.1.1"};
  static const uint32_t kinds[] = {2, 3};
  static const char* const names[] = {"a@b", "c.d"};
  static const uint8_t reason[] = {0x01};
  static const uint8_t nonce[] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const time_t start = 1577836800, end = 1609459200;
  const struct {
    const char* name;
    std::function<uint32_t(Extension_t**)> make;
    Bytes value;
  } cases[] = {
    {"key usage 0xC0000000", [](Extension_t** e) { return egenerate_key_usage(e, 0, 0xC0000000u); }, hex("030206C0")},
    {"key usage decipherOnly", [](Extension_t** e) { return egenerate_key_usage(e, 0, 0x00800000u); },
     hex("0303070080")},
    {"key usage keyCertSign|cRLSign", [](Extension_t** e) { return egenerate_key_usage(e, 0, 0x06000000u); },
     hex("03020106")},
    {"key usage none", [](Extension_t** e) { return egenerate_key_usage(e, 0, 0); }, hex("030100")},
    {"extended key usage", [](Extension_t** e) { return egenerate_ext_key_usage(e, 0, purposes, 2); },
     hex("301406082B0601050507030206082B06010505070304")},
    {"policies", [](Extension_t** e) { return egenerate_cert_policies(e, 0, policy, 1); },
     hex("300A300806062A8503647101")},
    {"basic constraints CA 0", [](Extension_t** e) { return egenerate_basic_constraints(e, 0, nullptr, 1, 0); },
     hex("30060101FF020100")},
    {"basic constraints no CA", [](Extension_t** e) { return egenerate_basic_constraints(e, 0, nullptr, 0, 5); },
     hex("3000")},
    {"authority info access",
     [](Extension_t** e) { return egenerate_auth_info_access(e, 0, methods, uris, 1); },
     hex("3016301406082B060105050730028608687474703A2F2F78")},
    {"qc statements", [](Extension_t** e) { return egenerate_qc_statements(e, 0, statements, nullptr, 1); },
     hex("300A3008060604008E460101")},
    {"subject alt name", [](Extension_t** e) { return egenerate_subj_alt_name_directly(e, 0, kinds, names, 2); },
     hex("300A8103614062820363 2E64")},
    {"directory attributes", [](Extension_t** e) { return egenerate_subj_dir_attr_directly(e, 0, "{2.5.4.3=x}"); },
     hex("300C300A06035504033103130178")},
    {"private key usage",
     [](Extension_t** e) { return egenerate_private_key_usage(e, 0, nullptr, &start, &end); },
     hex("3022800F32303230303130313030303030305A810F32303231303130313030303030305A")},
    {"crl reason", [](Extension_t** e) { return egenerate_crl_reason(e, 0, reason, 1); }, hex("0A0101")},
    {"nonce", [](Extension_t** e) { return egenerate_nonce(e, 0, nonce, 8); }, hex("0102030405060708")},
    {"nonce text", [](Extension_t** e) { return egenerate_nonce(e, 0, (const uint8_t*)"abc", -1); }, text("abc")},
  };
  for (const auto& c : cases) {
    Extension_t* ext = nullptr;
    ASSERT_EQ(c.make(&ext), 0u) << c.name;
    ASSERT_NE(ext, nullptr) << c.name;
    EXPECT_EQ(valueOf(ext), c.value) << c.name;
    EXPECT_EQ(ext->critical, nullptr) << c.name;
    ASN_STRUCT_FREE(asn_DEF_Extension, ext);
  }
}

TEST(ExtensionGenerators, CriticalKeyUsageWholeExtension)
{
  Extension_t* ext = nullptr;
  ASSERT_EQ(egenerate_key_usage(&ext, 0x101, 0x80000000u), 0u);  // only the low byte counts
  EXPECT_EQ(derOf(ext), hex("300E0603551D0F0101FF0404030207 80"));
  ASN_STRUCT_FREE(asn_DEF_Extension, ext);
  ASSERT_EQ(egenerate_key_usage(&ext, 0x100, 0x80000000u), 0u);
  EXPECT_EQ(ext->critical, nullptr);
  ASN_STRUCT_FREE(asn_DEF_Extension, ext);
}

TEST(ExtensionGenerators, PrivateKeyUsageFromValidityConvertsUtcTime)
{
  Validity_t validity{};
  validity.notBefore.present = Time_PR_utcTime;
  OCTET_STRING_fromString(&validity.notBefore.choice.utcTime, "200101000000Z");
  validity.notAfter.present = Time_PR_generalTime;
  OCTET_STRING_fromString(&validity.notAfter.choice.generalTime, "20500101000000Z");
  Extension_t* ext = nullptr;
  ASSERT_EQ(egenerate_private_key_usage(&ext, 0, &validity, nullptr, nullptr), 0u);
  EXPECT_EQ(valueOf(ext), hex("3022800F32303230303130313030303030305A810F32303530303130313030303030305A"));
  ASN_STRUCT_FREE(asn_DEF_Extension, ext);
  ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_Validity, &validity);
  Validity_t half{};
  ext = nullptr;
  EXPECT_EQ(egenerate_private_key_usage(&ext, 0, &half, nullptr, nullptr), CERT_BAD_ARG);
  EXPECT_EQ(egenerate_private_key_usage(&ext, 0, nullptr, nullptr, nullptr), CERT_BAD_ARG);
}

TEST(ExtensionGenerators, DistributionPointsKeepTheirOrder)
{
  static const char* const uris[] = {"http://one/crl", "http://two/crl"};
  Extension_t* ext = nullptr;
  ASSERT_EQ(egenerate_crl_distr_points(&ext, 0, uris, 2), 0u);
  CRLDistributionPoints_t* points = nullptr;
  ASSERT_EQ(octstring_to_type(&ext->extnValue, &asn_DEF_CRLDistributionPoints, (void**)&points), 0u);
  ASSERT_EQ(points->list.count, 2);
  for (int i = 0; i < 2; i++) {
    const DistributionPointName_t* name = points->list.array[i]->distributionPoint;
    ASSERT_EQ(name->present, DistributionPointName_PR_fullName);
    const GeneralName_t* uri = name->choice.fullName.list.array[0];
    ASSERT_EQ(uri->present, GeneralName_PR_uniformResourceIdentifier);
    EXPECT_EQ(std::string((const char*)uri->choice.uniformResourceIdentifier.buf,
                          uri->choice.uniformResourceIdentifier.size),
              uris[i]);
  }
  ASN_STRUCT_FREE(asn_DEF_CRLDistributionPoints, points);
  ASN_STRUCT_FREE(asn_DEF_Extension, ext);
}

TEST(ExtensionGenerators, RefusalsAndFailures)
{
  static const char* const notOid[] = {"challengePassword"};
  static const char* const withNull[] = {"1.2.3", nullptr};
  static const uint32_t kinds[] = {1};
  static const char* const names[] = {"x"};
  Extension_t* untouched = reinterpret_cast<Extension_t*>(0x1);
  EXPECT_EQ(egenerate_ext_key_usage(&untouched, 0, notOid, 0), CERT_BAD_ARG);
  EXPECT_EQ(untouched, reinterpret_cast<Extension_t*>(0x1));
  EXPECT_EQ(egenerate_ext_key_usage(&untouched, 0, withNull, 2), CERT_BAD_ARG);
  EXPECT_EQ(egenerate_ext_key_usage(nullptr, 0, notOid, 1), CERT_BAD_ARG);
  EXPECT_EQ(egenerate_subj_dir_attr_directly(&untouched, 0, nullptr), CERT_BAD_ARG);
  EXPECT_EQ(untouched, reinterpret_cast<Extension_t*>(0x1));

  Extension_t* ext = nullptr;
  EXPECT_EQ(egenerate_ext_key_usage(&ext, 0, notOid, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ext, nullptr);
  EXPECT_EQ(egenerate_cert_policies(&ext, 0, notOid, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ext, nullptr);
  EXPECT_EQ(egenerate_subj_alt_name_directly(&ext, 0, kinds, names, 1), CERT_NAME_KIND);
  EXPECT_EQ(ext, nullptr);
  EXPECT_EQ(egenerate_subj_dir_attr_directly(&ext, 0, "{=x}"), CERT_BAD_ARG);
  EXPECT_EQ(ext, nullptr);
  std::string longValue = "{2.5.4.3=" + std::string(1100, 'a') + "}";
  EXPECT_NE(egenerate_subj_dir_attr_directly(&ext, 0, longValue.c_str()), 0u);
  EXPECT_EQ(ext, nullptr);
}

TEST(ExtensionGenerators, ListsAndDirectValues)
{
  Extensions_t* list = nullptr;
  ASSERT_EQ(exts_alloc(&list), 0u);
  Extension_t* usage = nullptr;
  Extension_t* nonce = nullptr;
  ASSERT_EQ(egenerate_key_usage(&usage, 1, 0x80000000u), 0u);
  ASSERT_EQ(egenerate_nonce(&nonce, 0, (const uint8_t*)"n", 1), 0u);
  static const uint8_t replaced[] = {0x30, 0x00};
  ASSERT_EQ(egenerate_direct(&nonce, nullptr, nullptr, replaced, 2), 0u);
  EXPECT_EQ(valueOf(nonce), hex("3000"));
  EXPECT_EQ(egenerate_direct(&nonce, nullptr, nullptr, nullptr, 2), CERT_BAD_ARG);
  ASSERT_EQ(egenerate_add_to_list(list, usage), 0u);
  ASSERT_EQ(egenerate_add_to_list(list, nonce), 0u);
  EXPECT_EQ(egenerate_add_to_list(list, nullptr), CERT_BAD_ARG);
  uint8_t* der = nullptr;
  size_t len = 0;
  ASSERT_EQ(asn_to_der(&asn_DEF_Extensions, list, &der, &len), 0u);
  EXPECT_EQ(Bytes(der, der + len), hex("3021 300E0603551D0F0101FF040403020780 300F06092B0601050507300102 04023000"));
  free(der);
  ASN_STRUCT_FREE(asn_DEF_Extensions, list);
}

}  // namespace
