// Chain verification over long chains, many certificates and many revocation lists: the issuer of each
// step and the lists of each issuer are found by their names' encodings, so four times the input costs
// about four times the time; and the verdicts are those of comparing every pair of names, checked against
// that plain search on random sets of certificates and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// The asn1c headers before the module's: its RC_OK macro would break their result enumeration.
#include "module/src/cert/cert.h"
#include "module/src/cert/exports.h"

#include "chain_inputs.h"
#include "module/tests/module_fixture.h"
#include "session_fixture.h"

using cert_test::Bytes;

namespace {

using cert_test::ChainInputs;
using cert_test::forge;
using cert_test::SessionInputs;
using cert_test::Verdict;

constexpr CK_ULONG NO_INDEX = static_cast<CK_ULONG>(-1);

}  // namespace

namespace cert_test {
std::ostream& operator<<(std::ostream& out, const Verdict& v)
{
  return out << std::hex << "rv 0x" << v.rv << std::dec << " index " << static_cast<long>(v.index);
}
}  // namespace cert_test

namespace {

class ScalingTest : public cert_test::SessionTest {
protected:
  Verdict verify(const std::vector<Bytes>& chain, const std::vector<Bytes>& trusted, const std::vector<Bytes>& crls)
  {
    return SessionInputs(h, ChainInputs{chain, trusted, crls}).verify();
  }
  // The least processor time of five runs, in seconds, each of which must give the verdict. The call
  // runs on this thread; its processor time does not count the waits of a loaded machine.
  double bestTime(const ChainInputs& inputs, Verdict expected)
  {
    SessionInputs objects(h, inputs);
    double best = 1e9;
    for (int run = 0; run < 5; run++) {
      const double start = threadSeconds();
      Verdict got = objects.verify();
      best = std::min(best, threadSeconds() - start);
      EXPECT_EQ(got, expected);
    }
    return best;
  }
  static double threadSeconds()
  {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
  // Four times the input must cost less than eight times the time.
  void expectLinear(const ChainInputs& small, const ChainInputs& large, Verdict expected)
  {
    const double times[2] = {bestTime(small, expected), bestTime(large, expected)};
    std::cout << small.bytes() << " bytes: " << times[0] << " s, " << large.bytes() << " bytes: " << times[1]
              << " s\n";
    EXPECT_LT(times[1], 8 * times[0]) << small.bytes() << " bytes: " << times[0] << " s, " << large.bytes()
                                      << " bytes: " << times[1] << " s";
  }
};

TEST_F(ScalingTest, ChainWalkTimeGrowsWithTheChainNotItsSquare)
{
  expectLinear(cert_test::longChain(200), cert_test::longChain(800), {CKR_OK, 0});
}

// Half the bytes in certificates beside the chain, half in lists of issuers none of them carries: every
// list's issuer is looked for among all the certificates.
TEST_F(ScalingTest, RevocationListTimeGrowsWithTheInputNotItsSquare)
{
  expectLinear(cert_test::unrelatedLists(128 << 10), cert_test::unrelatedLists(512 << 10), {CKR_OK, 0});
}

// Every list is tried under each certificate of its issuer's name (four of another key come first).
TEST_F(ScalingTest, ManyListsOfOneIssuerAreEachCheckedOnce)
{
  expectLinear(cert_test::manyListsOfOneIssuer(60), cert_test::manyListsOfOneIssuer(240),
               {ZUVOVI_CERT_REVOKED, 0});
}

const cert_test::Forge& manyKeys()
{
  static const cert_test::Forge& made = *new cert_test::Forge(82);
  return made;
}

// Certificates of the lists' issuer name with keys of their own come first: each list is tried under the
// certificate that verified the last one before the others.
TEST_F(ScalingTest, ListsOfAnIssuerNameWithManyKeysAreEachCheckedOnce)
{
  expectLinear(cert_test::listsUnderManyKeys(manyKeys(), 20, 50, false),
               cert_test::listsUnderManyKeys(manyKeys(), 80, 200, false), {ZUVOVI_CERT_REVOKED, 0});
}

// Lists signed in turn by two keys of one name behind many others would each need as many checks as there
// are keys: past four failed checks per certificate and list given (and 64), the list that needs more is
// refused as one whose issuer's key does not verify it.
TEST_F(ScalingTest, ListsThatNeedManyChecksEachAreRefused)
{
  EXPECT_LT(bestTime(cert_test::listsUnderManyKeys(manyKeys(), 40, 100, true), {ZUVOVI_CRL_INVALID, NO_INDEX}),
            8 * bestTime(cert_test::listsUnderManyKeys(manyKeys(), 40, 100, false), {ZUVOVI_CERT_REVOKED, 0}));
  // With as few lists in turn as the allowance covers, the verdict is the lists' own.
  const ChainInputs few = cert_test::listsUnderManyKeys(manyKeys(), 4, 20, true);
  EXPECT_EQ(verify(few.chain, few.trusted, few.crls), (Verdict{ZUVOVI_CERT_REVOKED, 0}));
}

TEST_F(ScalingTest, NamesMatchByTheirEncodingAsBefore)
{
  const Bytes leaf = forge().certificate("Leaf", "Inter", 1, false);
  const Bytes inter = forge().certificate("Inter", "Root", 2, true);
  const Bytes root = forge().certificate("Root", "Root", 1, true);
  const Bytes revoking = forge().crl("Inter", {1});
  const struct {
    const char* what;
    std::vector<Bytes> chain, trusted, crls;
    Verdict verdict;
  } cases[] = {
    // Names in BER with long lengths decode to names of the same DER: they match as before.
    {"names in long lengths", {cert_test::longFormNames(leaf, true), cert_test::longFormNames(inter, true)},
     {cert_test::longFormNames(root, true)}, {}, {CKR_OK, 0}},
    {"list's issuer in long lengths", {leaf, inter}, {root}, {cert_test::longFormNames(revoking, false)},
     {ZUVOVI_CERT_REVOKED, 0}},
    // Attribute values are kept as they came: a value in long lengths is another name, as before.
    {"issuer's value in long lengths", {cert_test::longFormNames(leaf, true, true), inter}, {root}, {},
     {ZUVOVI_CERT_NO_ISSUER, 0}},
    {"list's issuer value in long lengths", {leaf, inter}, {root}, {cert_test::longFormNames(revoking, false, true)},
     {CKR_OK, 0}},
    // "inter" in other letters is another name.
    {"name in other letters", {leaf, forge().certificate("INTER", "Root", 2, true)}, {root}, {},
     {ZUVOVI_CERT_NO_ISSUER, 0}},
    // Duplicate names: the first authority in list order is the issuer, a non-authority is passed by.
    {"non-authority of the same name first", {leaf, forge().certificate("Inter", "Root", 3, false), inter}, {root},
     {}, {CKR_OK, 0}},
    {"wrong-key authority of the same name first", {leaf, forge().certificate("Inter", "Root", 3, true, 1), inter},
     {root}, {}, {ZUVOVI_CERT_SIGNATURE, 0}},
    {"copies of everything", {leaf, inter, leaf, inter, inter}, {root, root, root}, {revoking, revoking},
     {ZUVOVI_CERT_REVOKED, 0}},
    // A list of the name is verified by any certificate of that name; by none, it is refused.
    {"list verified by the second certificate of its issuer's name",
     {leaf, forge().certificate("Inter", "Root", 3, true, 1), inter}, {root}, {forge().crl("Inter", {7}, 0)},
     {ZUVOVI_CERT_SIGNATURE, 0}},
    {"list by another key", {leaf, inter}, {root}, {forge().crl("Inter", {7}, 1)}, {ZUVOVI_CRL_INVALID, NO_INDEX}},
    {"list of an unrelated issuer naming the leaf", {leaf, inter}, {root}, {forge().crl("Elsewhere", {1}, 1)},
     {CKR_OK, 0}},
    {"list of the trusted root naming the authority", {leaf, inter}, {root}, {forge().crl("Root", {2})},
     {ZUVOVI_CERT_REVOKED, 1}},
    {"loop beside the path",
     {leaf, forge().certificate("Inter", "Loop", 2, true), forge().certificate("Loop", "Inter", 3, true)}, {root}, {},
     {CKR_FUNCTION_REJECTED, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(c.chain, c.trusted, c.crls), c.verdict) << c.what;
  }
}

// The search this code replaced: every name pair compared by encoding both, issuers in list order.
struct Decoded {
  std::vector<Certificate_t*> chain, trusted;
  std::vector<CertificateList_t*> crls;
  ~Decoded()
  {
    for (auto* c : chain)
      cert_free(c);
    for (auto* c : trusted)
      cert_free(c);
    for (auto* c : crls)
      crl_free(c);
  }
};

Certificate_t* decodeCert(const Bytes& der)
{
  Certificate_t* cert = cert_alloc();
  EXPECT_EQ(cert_decode(cert, der.data(), der.size()), 0u);
  return cert;
}

bool sameName(const Name_t* a, const Name_t* b)
{
  return equals_type(&asn_DEF_Name, a, b);
}

Verdict plainSearch(const std::vector<Bytes>& chain, const std::vector<Bytes>& trusted, const std::vector<Bytes>& crls)
{
  Decoded d;
  for (const Bytes& b : chain)
    d.chain.push_back(decodeCert(b));
  for (const Bytes& b : trusted)
    d.trusted.push_back(decodeCert(b));
  for (const Bytes& b : crls) {
    d.crls.push_back(crl_alloc());
    EXPECT_EQ(crl_decode(d.crls.back(), b.data(), b.size()), 0u);
    int candidates = 0;
    bool verified = false;
    for (const auto* set : {&d.chain, &d.trusted})
      for (Certificate_t* cert : *set)
        if (!verified && sameName(&d.crls.back()->tbsCertList.issuer, &cert->tbsCertificate.subject)) {
          candidates++;
          verified = crl_verify(d.crls.back(), cert) == 0;
        }
    if (candidates && !verified)
      return {ZUVOVI_CRL_INVALID, NO_INDEX};
  }
  std::vector<bool> visited(chain.size());
  size_t current = 0;
  CK_ULONG index = 0;
  for (int budget = static_cast<int>(chain.size() + trusted.size());;) {
    visited[current] = true;
    Certificate_t* cert = d.chain[current];
    if (cert_check_validity(cert))
      return {ZUVOVI_CERT_VALIDITY, index};
    for (CertificateList_t* crl : d.crls) {
      uint8_t revoked = 0;
      if (sameName(&crl->tbsCertList.issuer, &cert->tbsCertificate.issuer) && crl_check_cert(crl, cert, &revoked) == 0 &&
          revoked)
        return {ZUVOVI_CERT_REVOKED, index};
    }
    size_t j = 0;
    while (j < chain.size() &&
           !(sameName(&cert->tbsCertificate.issuer, &d.chain[j]->tbsCertificate.subject) && cert_may_issue(d.chain[j])))
      j++;
    if (j == chain.size())
      break;
    if (visited[j])
      return {CKR_FUNCTION_REJECTED, j};
    if (cert_verify(cert, d.chain[j]))
      return {ZUVOVI_CERT_SIGNATURE, index};
    current = j;
    index = j;
    if (--budget == 0)
      return {CKR_FUNCTION_REJECTED, index};
  }
  for (Certificate_t* t : d.trusted)
    if (sameName(&d.chain[current]->tbsCertificate.issuer, &t->tbsCertificate.subject))
      return cert_verify(d.chain[current], t) ? Verdict{ZUVOVI_CERT_SIGNATURE, index} : Verdict{CKR_OK, 0};
  return {ZUVOVI_CERT_NO_ISSUER, index};
}

// Random sets over a few names, two keys and a few serial numbers: duplicate names, loops, lists of
// unrelated issuers, of one issuer many times, and lists a wrong key signed.
TEST_F(ScalingTest, VerdictsAreThoseOfComparingEveryPair)
{
  std::mt19937 random(20261216);
  const std::vector<std::string> names{"A", "B", "C", "Root", "X"};
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<Bytes> pool, rootPool, listPool;
  for (const std::string& subject : names)
    for (const std::string& issuer : names)
      for (int key = 0; key < 2; key++) {
        pool.push_back(forge().certificate(subject, issuer, 1 + static_cast<long>(pick(4)), pick(3) != 0, key));
        if (subject == issuer)
          rootPool.push_back(pool.back());
      }
  for (const std::string& issuer : names)
    for (int key = 0; key < 2; key++)
      for (long serial = 1; serial <= 4; serial++)
        listPool.push_back(forge().crl(issuer, {serial, serial % 4 + 1}, key));
  int verdicts[8] = {0};
  for (int round = 0; round < 400; round++) {
    std::vector<Bytes> chain, trusted, crls;
    for (size_t n = 1 + pick(7); chain.size() < n;)
      chain.push_back(pool[pick(pool.size())]);
    for (size_t n = 1 + pick(3); trusted.size() < n;)
      trusted.push_back(pick(2) ? rootPool[pick(rootPool.size())] : pool[pick(pool.size())]);
    for (size_t n = pick(4); crls.size() < n;)
      crls.push_back(listPool[pick(listPool.size())]);
    const Verdict expected = plainSearch(chain, trusted, crls);
    ASSERT_EQ(verify(chain, trusted, crls), expected) << "round " << round;
    verdicts[expected.rv == CKR_OK ? 0 : expected.rv == CKR_FUNCTION_REJECTED ? 1 : (expected.rv & 0xF)]++;
  }
  // The random sets reach every verdict the walk can give.
  for (int code : {0, 1, 4, 5, 6, 7})
    EXPECT_GT(verdicts[code], 0) << "verdict " << code;
}

}  // namespace
