// The module's extension functions on the simulated token: chain verification over certificate
// objects (chains and CRLs made by openssl's GOST engine) and certification requests signed on the
// token, checked with `openssl req -verify -engine gost`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// The asn1c headers before the module's: its RC_OK macro would break their result enumeration.
#include "module/src/cert/cert.h"
#include "module/src/cert/exports.h"

#include "cert_fixtures.h"
#include "module/tests/module_fixture.h"
#include "session_fixture.h"

using cert_test::Bytes;
using cert_test::chainFile;

namespace {

constexpr CK_ULONG NO_INDEX = static_cast<CK_ULONG>(-1);

class ChainTest : public cert_test::SessionTest {
protected:
  CK_OBJECT_HANDLE object(CK_OBJECT_CLASS cls, const Bytes& value)
  {
    CK_BBOOL no = CK_FALSE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    std::vector<CK_ATTRIBUTE> t{{CKA_CLASS, &cls, sizeof cls},
                                {CKA_TOKEN, &no, sizeof no},
                                {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()}};
    if (cls == CKO_CERTIFICATE)
      t.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
    return o;
  }
  CK_OBJECT_HANDLE cert(const std::string& set, const std::string& name)
  {
    return object(CKO_CERTIFICATE, chainFile(set, name + ".der"));
  }
  CK_RV verify(std::vector<CK_OBJECT_HANDLE> chain, std::vector<CK_OBJECT_HANDLE> trusted,
               std::vector<Bytes> crls, CK_ULONG* index)
  {
    std::vector<CK_BYTE_PTR> pointers;
    std::vector<CK_ULONG> lengths;
    for (auto& c : crls) {
      pointers.push_back(c.empty() ? nullptr : c.data());
      lengths.push_back(c.size());
    }
    return ZuvoviPKCS11_VerifyCertificate(h, chain.data(), chain.size(), trusted.data(), trusted.size(),
                                          crls.empty() ? nullptr : pointers.data(),
                                          crls.empty() ? nullptr : lengths.data(), crls.size(), index);
  }
  // The same as a job of one unit a step; the session may be closed once the job began. *steps counts
  // the steps that did not yet know the result.
  CK_RV verifyInSteps(std::vector<CK_OBJECT_HANDLE> chain, std::vector<CK_OBJECT_HANDLE> trusted,
                      std::vector<Bytes> crls, CK_ULONG* index, bool closeSession = false, int* steps = nullptr)
  {
    std::vector<CK_BYTE_PTR> pointers;
    std::vector<CK_ULONG> lengths;
    for (auto& c : crls) {
      pointers.push_back(c.empty() ? nullptr : c.data());
      lengths.push_back(c.size());
    }
    void* job = nullptr;
    CK_RV rv = ZuvoviPKCS11_VerifyCertificateBegin(h, chain.data(), chain.size(), trusted.data(), trusted.size(),
                                                   crls.empty() ? nullptr : pointers.data(),
                                                   crls.empty() ? nullptr : lengths.data(), crls.size(), &job, index);
    if (rv != CKR_OK) {
      EXPECT_EQ(job, nullptr);
      return rv;
    }
    if (closeSession) {
      EXPECT_EQ(C_CloseSession(h), CKR_OK);
    }
    // the lists given are no longer needed
    for (auto& c : crls)
      std::fill(c.begin(), c.end(), 0);
    CK_BBOOL done = CK_FALSE;
    int notYet = 0;
    for (;;) {
      rv = ZuvoviPKCS11_VerifyCertificateStep(job, 1, &done, index);
      if (done)
        break;
      EXPECT_EQ(rv, CKR_OK);
      ++notYet;
    }
    // a step after the end tells the same
    CK_ULONG again = 55;
    EXPECT_EQ(ZuvoviPKCS11_VerifyCertificateStep(job, 1, &done, &again), rv);
    if (index) {
      EXPECT_EQ(again, *index);
    }
    ZuvoviPKCS11_VerifyCertificateEnd(job);
    if (steps)
      *steps = notYet;
    return rv;
  }
};

Bytes corrupt(Bytes der)
{
  der.back() ^= 0x01;
  return der;
}

TEST_F(ChainTest, GoodChainOnEveryParameterSet)
{
  for (const auto& set : cert_test::parameterSets()) {
    CK_ULONG index = 99;
    EXPECT_EQ(verify({cert(set, "ee"), cert(set, "inter")}, {cert(set, "root")}, {chainFile(set, "crl.der")}, &index),
              CKR_OK)
        << set;
    EXPECT_EQ(index, 0u) << set;
  }
}

TEST_F(ChainTest, FailuresWithTheirCodesAndIndexes)
{
  for (const std::string set : {"cpC", "xchA", "tc256A", "tc512A"}) {
    const std::string other = set == "cpC" ? "tc512B" : "cpC";
    CK_OBJECT_HANDLE ee = cert(set, "ee"), inter = cert(set, "inter"), root = cert(set, "root");
    CK_OBJECT_HANDLE junk = object(CKO_CERTIFICATE, {0x30, 0x03, 0x02, 0x01, 0x01});
    CK_OBJECT_HANDLE data = object(CKO_DATA, {1, 2, 3});
    Bytes crl = chainFile(set, "crl.der");
    const struct {
      const char* what;
      std::vector<CK_OBJECT_HANDLE> chain, trusted;
      std::vector<Bytes> crls;
      CK_RV rv;
      CK_ULONG index;
    } cases[] = {
      {"intermediate first", {inter, ee}, {root}, {}, CKR_OK, 0},
      {"expired", {cert(set, "expired"), inter}, {root}, {}, ZUVOVI_CERT_VALIDITY, 0},
      {"expired intermediate", {ee, cert(set, "inter-expired")}, {root}, {}, ZUVOVI_CERT_VALIDITY, 1},
      {"expired trusted", {ee}, {cert(set, "inter-expired")}, {}, CKR_OK, 0},
      {"version 1 trusted root", {ee, inter}, {cert(set, "rootv1")}, {}, CKR_OK, 0},
      // A version 1 certificate in the chain list is no CA: the walk passes it by.
      {"version 1 root in the chain", {inter, cert(set, "rootv1")}, {root}, {}, CKR_OK, 0},
      {"not yet valid", {cert(set, "future"), inter}, {root}, {}, ZUVOVI_CERT_VALIDITY, 0},
      {"revoked", {cert(set, "revoked"), inter}, {root}, {crl}, ZUVOVI_CERT_REVOKED, 0},
      // The other authority's list names the same serial number, but not this issuer.
      {"foreign list", {cert(set, "revoked"), inter}, {root}, {chainFile(other, "crl.der")}, CKR_OK, 0},
      {"unknown issuer", {ee, inter}, {cert(other, "root")}, {}, ZUVOVI_CERT_NO_ISSUER, 1},
      {"end entity as issuer", {cert(set, "byee"), ee, inter}, {root}, {}, ZUVOVI_CERT_NO_ISSUER, 0},
      {"bad signature", {object(CKO_CERTIFICATE, corrupt(chainFile(set, "ee.der"))), inter}, {root}, {},
       ZUVOVI_CERT_SIGNATURE, 0},
      {"list with a bad signature", {ee, inter}, {root}, {corrupt(crl)}, ZUVOVI_CRL_INVALID, NO_INDEX},
      {"undecodable list", {ee, inter}, {root}, {Bytes{0x30, 0x00}}, ZUVOVI_CRL_INVALID, NO_INDEX},
      {"second list only", {cert(set, "revoked"), inter}, {root}, {Bytes{}, crl}, ZUVOVI_CERT_REVOKED, 0},
      {"root in the chain", {ee, inter, root}, {root}, {}, CKR_FUNCTION_REJECTED, 2},
      {"root given twice in the chain", {ee, root, inter, root}, {root}, {}, CKR_FUNCTION_REJECTED, 1},
      // Two authorities that issue each other: the walk stops where it comes back, at the issuer it found.
      {"issuers in a loop", {cert(set, "loopA"), cert(set, "loopB")}, {root}, {}, CKR_FUNCTION_REJECTED, 0},
      {"leaf under a loop", {cert(set, "byloop"), cert(set, "loopB"), cert(set, "loopA")}, {root}, {},
       CKR_FUNCTION_REJECTED, 2},
      {"copies of the leaf and its issuer", {ee, ee, inter, inter}, {root, root}, {}, CKR_OK, 0},
      {"undecodable element", {ee, inter, junk}, {root}, {}, ZUVOVI_CERT_UNDECODABLE, 2},
      {"data object trusted", {ee, inter}, {data}, {}, CKR_OBJECT_HANDLE_INVALID, NO_INDEX},
      {"unknown handle", {ee, 0x3FFFF}, {root}, {}, CKR_OBJECT_HANDLE_INVALID, 1},
    };
    for (const auto& c : cases) {
      CK_ULONG index = 77;
      EXPECT_EQ(verify(c.chain, c.trusted, c.crls, &index), c.rv) << set << ": " << c.what;
      EXPECT_EQ(index, c.index) << set << ": " << c.what;
      EXPECT_EQ(verify(c.chain, c.trusted, c.crls, nullptr), c.rv) << set << ": " << c.what;
      index = 77;
      EXPECT_EQ(verifyInSteps(c.chain, c.trusted, c.crls, &index), c.rv) << set << " in steps: " << c.what;
      EXPECT_EQ(index, c.index) << set << " in steps: " << c.what;
    }
  }
}

// Begun, a job no longer needs its session or the caller's lists: a scan of the slots closes the
// sessions of the software slot, and other sites' requests may scan between two steps.
TEST_F(ChainTest, AJobGoesOnWhenItsSessionIsGone)
{
  const std::string set = "tc256A";
  const Bytes crl = chainFile(set, "crl.der");
  const struct {
    const char* what;
    std::vector<std::string> chain;
    std::vector<Bytes> crls;
    CK_RV rv;
  } cases[] = {
    {"good", {"ee", "inter"}, {crl, crl, crl}, CKR_OK},
    {"revoked by the last list", {"revoked", "inter"}, {Bytes{}, Bytes{}, crl}, ZUVOVI_CERT_REVOKED},
    {"no issuer", {"ee"}, {crl}, ZUVOVI_CERT_NO_ISSUER},
  };
  for (const auto& c : cases) {
    std::vector<CK_OBJECT_HANDLE> chain;
    for (const auto& name : c.chain)
      chain.push_back(cert(set, name));
    CK_ULONG index = 77;
    int steps = 0;
    EXPECT_EQ(verifyInSteps(chain, {cert(set, "root")}, c.crls, &index, true, &steps), c.rv) << c.what;
    // each certificate decoded, the index, each list, each link: one step each
    EXPECT_GE(steps, static_cast<int>(chain.size() + 1 + c.crls.size())) << c.what;
    h = open(1);
  }
  void* job = nullptr;
  CK_OBJECT_HANDLE ee = cert(set, "ee");
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificateBegin(h, &ee, 1, &ee, 1, nullptr, nullptr, 0, nullptr, nullptr),
            CKR_ARGUMENTS_BAD);
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificateBegin(h + 100, &ee, 1, &ee, 1, nullptr, nullptr, 0, &job, nullptr),
            CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(job, nullptr);
  CK_BBOOL done = CK_FALSE;
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificateStep(nullptr, 1, &done, nullptr), CKR_ARGUMENTS_BAD);
  // a job ended before its result frees what it holds (the sanitizer build sees a leak)
  ASSERT_EQ(ZuvoviPKCS11_VerifyCertificateBegin(h, &ee, 1, &ee, 1, nullptr, nullptr, 0, &job, nullptr), CKR_OK);
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificateStep(job, 1, &done, nullptr), CKR_OK);
  EXPECT_FALSE(done);
  ZuvoviPKCS11_VerifyCertificateEnd(job);
  ZuvoviPKCS11_VerifyCertificateEnd(nullptr);
}

TEST_F(ChainTest, ArgumentChecks)
{
  CK_OBJECT_HANDLE ee = cert("cpA", "ee");
  CK_ULONG index = 5;
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificate(h, nullptr, 1, &ee, 1, nullptr, nullptr, 0, &index), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificate(h, &ee, 0, &ee, 1, nullptr, nullptr, 0, &index), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificate(h, &ee, 1, &ee, 0, nullptr, nullptr, 0, &index), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificate(h, &ee, 1, &ee, 1, nullptr, nullptr, 1, &index), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificate(h + 100, &ee, 1, &ee, 1, nullptr, nullptr, 0, &index),
            CKR_SESSION_HANDLE_INVALID);
  C_Finalize(nullptr);
  EXPECT_EQ(ZuvoviPKCS11_VerifyCertificate(h, &ee, 1, &ee, 1, nullptr, nullptr, 0, &index),
            CKR_CRYPTOKI_NOT_INITIALIZED);
}

class RequestTest : public didavo_test::ModuleTest {
protected:
  CK_SESSION_HANDLE h = 0;
  const CK_OBJECT_HANDLE key = HANDLE_PRIVATE | 1;

  void SetUp() override
  {
    ModuleTest::SetUp();
    // CryptoPro C (code 3).
    token->add_key_file(1, true, 3);
    token->add_key_file(2, true, 4);
    // 512-bit keys on the TC26 sets A, B, C (codes 9, 10, 11).
    for (int code : {9, 10, 11})
      token->add_key_file(code - 6, true, code);
    one_token();
    h = open(1);
    ASSERT_EQ(login(h), CKR_OK);
    // Token objects appear with the first search after login.
    auto keys = find_class(h, CKO_PRIVATE_KEY);
    ASSERT_NE(std::find(keys.begin(), keys.end(), key), keys.end());
  }
  void TearDown() override
  {
    ModuleTest::TearDown();
    // Drop the simulated token now: its keys must not outlive OpenSSL's own clean-up at exit.
    token.reset();
    pcsc_fake::reset();
  }
  CK_RV request(CK_OBJECT_HANDLE k, std::vector<std::string> subject, std::vector<std::string> attrs,
                std::vector<std::string> exts, Bytes* out)
  {
    auto ptrs = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v)
        p.push_back(s.data());
      return p;
    };
    auto s = ptrs(subject), a = ptrs(attrs), e = ptrs(exts);
    CK_ULONG len = 0;
    CK_RV rv = ZuvoviPKCS11_CreateCSR(h, k, s.data(), s.size(), a.empty() ? nullptr : a.data(), a.size(),
                                      e.empty() ? nullptr : e.data(), e.size(), nullptr, &len);
    if (rv != CKR_OK)
      return rv;
    out->assign(len, 0);
    CK_ULONG small = len - 1;
    EXPECT_EQ(ZuvoviPKCS11_CreateCSR(h, k, s.data(), s.size(), a.empty() ? nullptr : a.data(), a.size(),
                                     e.empty() ? nullptr : e.data(), e.size(), out->data(), &small),
              CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, len);
    rv = ZuvoviPKCS11_CreateCSR(h, k, s.data(), s.size(), a.empty() ? nullptr : a.data(), a.size(),
                                e.empty() ? nullptr : e.data(), e.size(), out->data(), &len);
    out->resize(len);
    return rv;
  }
  // openssl's text of a request, with the verdict of its signature check.
  static std::string openssl_text(const Bytes& der)
  {
    std::string path = cert_test::chainsFolder() + "/request.der";
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
      return {};
    fwrite(der.data(), 1, der.size(), f);
    fclose(f);
    std::string text;
    EXPECT_EQ(cert_test::run("openssl req -engine gost -inform DER -in " + path + " -verify -noout -text 2>&1", &text),
              0);
    // OpenSSL 3.0 exits 0 even when the check fails: its text says which.
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_EQ(text.find("verify failure"), std::string::npos) << text;
    return text;
  }
  // The public key a request carries, in the token's order.
  static Bytes request_key(const Bytes& der)
  {
    CertificationRequest_t* req = creq_alloc();
    uint8_t* key_bytes = nullptr;
    size_t key_len = 0;
    Bytes out;
    if (creq_decode(req, der.data(), der.size()) == 0 &&
        convert_pub_key_bitstr_to_bytes(&req->certificationRequestInfo.subjectPKInfo.subjectPublicKey, &key_bytes,
                                        &key_len) == 0)
      out.assign(key_bytes, key_bytes + key_len);
    free(key_bytes);
    creq_free(req);
    return out;
  }
};

TEST_F(RequestTest, OpensslVerifiesTheRequestWithItsSubjectAndExtensions)
{
  Bytes der;
  ASSERT_EQ(request(key, {"CN", "Test", "C", "RU", "1.2.643.100.1", "1027700132195"},
                    {"1.2.840.113549.1.9.7", "secret"},
                    {"keyUsage", "critical,digitalSignature,nonRepudiation", "extendedKeyUsage",
                     "1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4", "2.5.29.17", "DER:3003820161"},
                    &der),
            CKR_OK);
  std::string text = openssl_text(der);
  EXPECT_NE(text.find("Subject: CN = Test, C = RU, OGRN = 1027700132195"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Key Usage: critical"), std::string::npos) << text;
  EXPECT_NE(text.find("Digital Signature, Non Repudiation"), std::string::npos) << text;
  EXPECT_NE(text.find("TLS Web Client Authentication, E-mail Protection"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:a"), std::string::npos) << text;
  EXPECT_NE(text.find("challengePassword"), std::string::npos) << text;
  EXPECT_NE(text.find("GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)"), std::string::npos) << text;

  // The public key in the request is the token's.
  EXPECT_EQ(request_key(der), token->key_of(1)->public_key());
}

// A request for a 512-bit token key: signed on the token with the 512-bit hash, checked by openssl.
TEST_F(RequestTest, OpensslVerifiesRequestsFor512BitKeys)
{
  for (int slot : {3, 4, 5}) {
    SCOPED_TRACE(slot);
    Bytes der;
    ASSERT_EQ(request(HANDLE_PRIVATE | slot, {"CN", "Big key"}, {}, {"keyUsage", "digitalSignature"}, &der), CKR_OK);
    std::string text = openssl_text(der);
    EXPECT_NE(text.find("GOST R 34.10-2012 with GOST R 34.11-2012 (512 bit)"), std::string::npos) << text;
    EXPECT_EQ(request_key(der), token->key_of(slot)->public_key());
  }
}

TEST_F(RequestTest, Refusals)
{
  Bytes der;
  const struct {
    const char* what;
    CK_OBJECT_HANDLE key;
    std::vector<std::string> subject, attrs, exts;
    CK_RV rv;
  } cases[] = {
    {"odd subject count", key, {"CN", "a", "C"}, {}, {}, CKR_ARGUMENTS_BAD},
    {"lower-case name", key, {"cn", "a"}, {}, {}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"no subject left", key, {"", "a"}, {}, {}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"odd hex", key, {"CN", "a"}, {}, {"2.5.29.17", "DER:ABC"}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"named attribute", key, {"CN", "a"}, {"challengePassword", "x"}, {}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"public-key handle", HANDLE_PUBLIC | 1, {"CN", "a"}, {}, {}, CKR_KEY_HANDLE_INVALID},
    {"session handle", 1, {"CN", "a"}, {}, {}, CKR_KEY_HANDLE_INVALID},
    {"parameter code 4", HANDLE_PRIVATE | 2, {"CN", "a"}, {}, {}, CKR_KEY_TYPE_INCONSISTENT},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request(c.key, c.subject, c.attrs, c.exts, &der), c.rv) << c.what;
  CK_ULONG len = 0;
  char cn[] = "CN";
  char* subject[] = {cn, cn};
  EXPECT_EQ(ZuvoviPKCS11_CreateCSR(h, key, subject, 2, nullptr, 2, nullptr, 0, nullptr, &len), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(ZuvoviPKCS11_CreateCSR(h, key, subject, 2, nullptr, 0, nullptr, 0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(ZuvoviPKCS11_CreateCSR(h + 100, key, subject, 2, nullptr, 0, nullptr, 0, nullptr, &len),
            CKR_SESSION_HANDLE_INVALID);
}

TEST_F(RequestTest, EverySizeQuerySignsAnew)
{
  char cn[] = "CN", value[] = "Test";
  char* subject[] = {cn, value};
  CK_ULONG len = 0;
  size_t before = pcsc_fake::transcript().size();
  ASSERT_EQ(ZuvoviPKCS11_CreateCSR(h, key, subject, 2, nullptr, 0, nullptr, 0, nullptr, &len), CKR_OK);
  EXPECT_GT(pcsc_fake::transcript().size(), before);
  Bytes a(len), b(len);
  CK_ULONG la = len, lb = len;
  ASSERT_EQ(ZuvoviPKCS11_CreateCSR(h, key, subject, 2, nullptr, 0, nullptr, 0, a.data(), &la), CKR_OK);
  ASSERT_EQ(ZuvoviPKCS11_CreateCSR(h, key, subject, 2, nullptr, 0, nullptr, 0, b.data(), &lb), CKR_OK);
  EXPECT_EQ(la, lb);
  EXPECT_NE(a, b);  // two signatures of the same request information
}

}  // namespace
