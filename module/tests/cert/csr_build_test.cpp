// Request parts from text pairs: subject names and string types, request attributes, and the
// extension value syntax (critical flag, key usages, OID lists and the TYPE:value general rule).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_fixtures.h"
#include "module/src/cert/csrbuild.h"
#include "module/src/cert/csrtables.h"

using cert_test::Bytes;
using cert_test::hex;

namespace {

std::vector<char*> pairs(std::vector<std::string>& texts)
{
  std::vector<char*> out;
  for (auto& t : texts)
    out.push_back(t.data());
  return out;
}

template <typename T>
Bytes der(asn_TYPE_descriptor_t* type, const T* value)
{
  uint8_t* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(asn_to_der(type, value, &out, &len), 0u);
  Bytes bytes(out, out + len);
  free(out);
  return bytes;
}

TEST(RequestSubject, PairsInOrderWithTheirStringTypes)
{
  std::vector<std::string> texts{"CN", "Test", "C", "RU", "", "skipped", "2.5.4.99", "x",
                                 "EMAIL", "a@b", "1.2.643.100.1", "123"};
  auto p = pairs(texts);
  Name_t* name = nullptr;
  ASSERT_EQ(csr_build_subject(p.data(), p.size(), &name), 0u);
  ASSERT_NE(name, nullptr);
  // CN UTF8String, C PrintableString, 2.5.4.99 UTF8String, e-mail IA5String, OGRN NumericString.
  EXPECT_EQ(der(&asn_DEF_Name, name),
            hex("304c 310d300b06035504030c0454657374 310b3009060355040613025255 310a300806035504630c0178"
                "3112301006092a864886f70d0109011603614062 310e300c06052a850364011203313233"));
  ASN_STRUCT_FREE(asn_DEF_Name, name);
}

TEST(RequestSubject, Refusals)
{
  const std::vector<std::vector<std::string>> refused{{"cn", "x"}, {"commonName", "x"}, {"2.5.4.3x", "x"}};
  for (auto texts : refused) {
    auto p = pairs(texts);
    Name_t* name = nullptr;
    EXPECT_NE(csr_build_subject(p.data(), p.size(), &name), 0u) << texts[0];
    EXPECT_EQ(name, nullptr);
  }
  std::vector<std::string> empty{"", "a", "", "b"};
  auto p = pairs(empty);
  Name_t* name = nullptr;
  EXPECT_EQ(csr_build_subject(p.data(), p.size(), &name), 0u);
  EXPECT_EQ(name, nullptr);
}

TEST(RequestAttributes, DottedOidsOnly)
{
  std::vector<std::string> good{"1.2.840.113549.1.9.7", "secret"};
  auto p = pairs(good);
  Attributes_t* attrs = nullptr;
  ASSERT_EQ(csr_build_attributes(p.data(), p.size(), &attrs), 0u);
  EXPECT_EQ(der(&asn_DEF_Attributes, attrs), hex("3117 3015 06092a864886f70d010907 3108 0c06736563726574"));
  ASN_STRUCT_FREE(asn_DEF_Attributes, attrs);
  std::vector<std::string> named{"challengePassword", "secret"};
  p = pairs(named);
  attrs = nullptr;
  EXPECT_NE(csr_build_attributes(p.data(), p.size(), &attrs), 0u);
  EXPECT_EQ(attrs, nullptr);
}

TEST(RequestExtensions, ValueSyntax)
{
  const struct {
    std::string name, value;
    bool critical;
    Bytes extnValue;
  } cases[] = {
    {"keyUsage", "critical,digitalSignature,nonRepudiation", true, hex("030206C0")},
    {"2.5.29.15", ",,keyCertSign,unknown,", false, hex("03020204")},
    {"keyUsage", "nothing", false, hex("030100")},
    {"extendedKeyUsage", "1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4", false,
     hex("301406082B0601050507030206082B06010505070304")},
    {"extendedKeyUsage", "DER:3000", false, hex("3000")},
    {"certificatePolicies", "1.2.643.100.113.1", false, hex("300A300806062A8503647101")},
    {"2.5.29.17", "DER:3003820161", false, hex("3003820161")},
    {"subjectAltName", "critical", true, {}},
    {"1.2.643.100.111", "UTF8String:token", false, hex("0C05746F6B656E")},
    {"2.5.29.14", "OCTETSTRING:0102", false, hex("04020102")},
    {"2.5.29.14", "BITSTRING:80:ignored", false, hex("03020080")},
    {"2.5.29.14", "DER:01,OCTETSTRING:02,FOO:03,DER:", false, hex("040102")},
    {"1.2.3.4", "", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts{c.name, c.value};
    auto p = pairs(texts);
    Extensions_t* list = nullptr;
    ASSERT_EQ(csr_build_extensions(p.data(), p.size(), &list), 0u) << c.name << " " << c.value;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->list.count, 1);
    const Extension_t* ext = list->list.array[0];
    EXPECT_EQ(ext->critical != nullptr && *ext->critical, c.critical) << c.name << " " << c.value;
    EXPECT_EQ(Bytes(ext->extnValue.buf, ext->extnValue.buf + ext->extnValue.size), c.extnValue)
        << c.name << " " << c.value;
    ASN_STRUCT_FREE(asn_DEF_Extensions, list);
  }
}

TEST(RequestExtensions, RefusalsAndOrder)
{
  for (auto texts : std::vector<std::vector<std::string>>{{"2.5.29.17", "DER:ABC"}, {"2.5.29.17", "DER:0G"},
                                                           {"basicConstraints", "DER:3000"}}) {
    auto p = pairs(texts);
    Extensions_t* list = nullptr;
    EXPECT_NE(csr_build_extensions(p.data(), p.size(), &list), 0u) << texts[1];
    EXPECT_EQ(list, nullptr);
  }
  std::vector<std::string> two{"2.5.29.17", "DER:3000", "", "ignored", "keyUsage", "digitalSignature"};
  auto p = pairs(two);
  Extensions_t* list = nullptr;
  ASSERT_EQ(csr_build_extensions(p.data(), p.size(), &list), 0u);
  ASSERT_EQ(list->list.count, 2);
  EXPECT_EQ(der(&asn_DEF_OBJECT_IDENTIFIER, &list->list.array[0]->extnID), hex("0603551D11"));
  EXPECT_EQ(der(&asn_DEF_OBJECT_IDENTIFIER, &list->list.array[1]->extnID), hex("0603551D0F"));
  ASN_STRUCT_FREE(asn_DEF_Extensions, list);
}

TEST(RequestTables, ParameterSetsByNumber)
{
  const struct {
    uint32_t number;
    const char* der;
  } cases[] = {
    {0, "06072A850302022302"},     {1, "06072A850302022302"},     {2, "06072A850302022301"},
    {3, "06072A850302022303"},     {5, "06092A8503070102010101"}, {9, "06092A8503070102010201"},
    {10, "06092A8503070102010202"}, {11, "06092A8503070102010203"},
  };
  for (const auto& c : cases) {
    size_t len = 0;
    const uint8_t* der = csr_param_set(c.number, &len);
    ASSERT_NE(der, nullptr) << c.number;
    EXPECT_EQ(Bytes(der, der + len), hex(c.der)) << c.number;
  }
  size_t len = 0;
  for (uint32_t refused : {4u, 6u, 7u, 8u, 12u})
    EXPECT_EQ(csr_param_set(refused, &len), nullptr) << refused;
}

}  // namespace
