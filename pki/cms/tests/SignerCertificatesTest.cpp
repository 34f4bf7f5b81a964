#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pki/cms/Pkcs7.h"
#include "pki/testing/HexBytes.h"
#include "pki/testing/LargeMessages.h"
#include "pki/x509/X509Errors.h"

namespace {

using largemsg::certificate;
using largemsg::name;
using largemsg::serialBytes;

const ByteVector EMPTY_NAME{0x30, 0x00};

struct Expectation {
    ByteVector signer;
    ByteVector certificate;  // empty: none
};

// A container's signers matched to their certificates: by issuer and serial, the empty Name by serial
// alone (the first certificate in byte order of the encodings), and no certificate when none matches.
struct Scenario {
    std::vector<Expectation> expectations;
    std::vector<ByteVector> certificates;
};

Scenario manyIssuersAndSerials()
{
    Scenario scenario;
    std::map<ByteVector, std::vector<ByteVector>> bySerial;
    std::uint32_t mark = 0;
    for (std::uint64_t s = 1; s <= 90; ++s) {
        const ByteVector serial = serialBytes(0x7F00 + s);
        const X509 one = certificate("CA one", serial, "Holder " + std::to_string(s));
        const X509 two = certificate("CA two", serial, "Holder " + std::to_string(s));
        const X509 three = certificate("CA three", serial, "Other " + std::to_string(s));
        const bool oneMissing = s % 5 == 0;  // only another issuer's certificate has this serial
        if (!oneMissing) scenario.certificates.push_back(one.data());
        if (s % 3 == 0) scenario.certificates.push_back(two.data());
        if (oneMissing) scenario.certificates.push_back(three.data());
        for (const ByteVector& c : scenario.certificates)
            if (X509(c).serial() == serial) bySerial[serial].push_back(c);

        scenario.expectations.push_back({largemsg::signerInfo(one.issuer(), serial, mark++),
                                         oneMissing ? ByteVector{} : one.data()});
        if (s % 3 == 0)
            scenario.expectations.push_back({largemsg::signerInfo(two.issuer(), serial, mark++), two.data()});
        if (s % 4 == 0) {
            const std::vector<ByteVector>& same = bySerial[serial];
            scenario.expectations.push_back(
                {largemsg::signerInfo(EMPTY_NAME, serial, mark++), *std::min_element(same.begin(), same.end())});
        }
    }
    // a serial no certificate has, under a known issuer and under the empty Name
    scenario.expectations.push_back({largemsg::signerInfo(name("CA one"), serialBytes(0x123456), mark++), {}});
    scenario.expectations.push_back({largemsg::signerInfo(EMPTY_NAME, serialBytes(0x123456), mark++), {}});
    return scenario;
}

// Each parsed signer is told apart by its messageDigest; the certificate it found must be the expected one.
void expectFound(const Scenario& scenario, const std::vector<ByteVector>& certificateOrder, const std::string& label)
{
    std::vector<ByteVector> signers;
    std::map<ByteVector, ByteVector> expected;
    for (std::uint32_t i = 0; i < scenario.expectations.size(); ++i) {
        signers.push_back(scenario.expectations[i].signer);
        expected[largemsg::digestOf(i)] = scenario.expectations[i].certificate;
    }
    const Pkcs7 parsed(largemsg::signedData(signers, certificateOrder), pkcs7::STANDARD);
    const std::vector<SignerInfo> found = parsed.signerInfos();
    ASSERT_EQ(found.size(), scenario.expectations.size()) << label;
    for (const SignerInfo& signer : found) {
        ASSERT_TRUE(expected.count(signer.digest())) << label;
        EXPECT_EQ(signer.x509().data(), expected[signer.digest()])
            << label << ": signer " << hexText(signer.digest()).substr(0, 8);
    }
}

TEST(SignerCertificatesTest, EverySignerFindsItsCertificateWhateverTheOrder)
{
    const Scenario scenario = manyIssuersAndSerials();
    std::vector<ByteVector> order = scenario.certificates;
    expectFound(scenario, order, "as made");
    std::reverse(order.begin(), order.end());
    expectFound(scenario, order, "reversed");
    std::rotate(order.begin(), order.begin() + order.size() / 3, order.end());
    expectFound(scenario, order, "rotated");
}

// A certificate that does not parse reads as having no serial; a signer naming an empty serial under an
// issuer meets it first in byte order and gets the certificate layer's error, as when every certificate
// was read again for each signer. Under the empty Name the serial alone takes it.
TEST(SignerCertificatesTest, UnreadableCertificateStandingFirstRaisesTheCertificateError)
{
    const ByteVector unreadable = hexBytes("30 03 02 01 00");
    const X509 good = certificate("CA one", ByteVector{}, "Holder");
    ASSERT_TRUE(X509(unreadable).serial().empty());
    ASSERT_LT(unreadable, good.data());

    EXPECT_THROW(Pkcs7(largemsg::signedData({largemsg::signerInfo(good.issuer(), {}, 1)}, {good.data(), unreadable}),
                       pkcs7::STANDARD),
                 X509ParseError);
    const Pkcs7 bank(largemsg::signedData({largemsg::signerInfo(EMPTY_NAME, {}, 1)}, {good.data(), unreadable}),
                     pkcs7::STANDARD);
    EXPECT_EQ(bank.signerInfos().at(0).x509().data(), unreadable);

    const Pkcs7 other(largemsg::signedData({largemsg::signerInfo(good.issuer(), serialBytes(5), 1)},
                                           {unreadable, certificate("CA one", serialBytes(5), "H").data()}),
                      pkcs7::STANDARD);
    EXPECT_EQ(other.signerInfos().at(0).x509().serial(), serialBytes(5)) << "another serial never reads it";
}

// The container made for the benchmark: every one of its signers finds its own certificate.
TEST(SignerCertificatesTest, LargeContainerOfSignersAndCertificates)
{
    const Pkcs7 parsed(largemsg::manySignersAndCertificates(std::size_t{256} << 10), pkcs7::STANDARD);
    const std::vector<SignerInfo> signers = parsed.signerInfos();
    ASSERT_GT(signers.size(), 500u);
    EXPECT_EQ(parsed.certificates().size(), signers.size());
    for (const SignerInfo& signer : signers) {
        ASSERT_FALSE(signer.x509().empty());
        EXPECT_EQ(signer.x509().serial(), signer.serial());
    }
}

// Virtual memory of this process, in bytes.
std::size_t addressSpace()
{
    std::ifstream status("/proc/self/statm");
    std::size_t pages = 0;
    status >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Thousands of signers may name one large certificate: read, they hold it once. In a child whose address
// space allows 768 MiB more, a 1 MiB certificate named by 3,000 signers must parse (held by each signer,
// it took 3 GiB, and then again for the copy of the signers).
TEST(SignerCertificatesTest, ManySignersNamingOneLargeCertificateHoldItOnce)
{
    const X509 large = certificate("CA one", serialBytes(77), std::string(std::size_t{1} << 20, 'L'));
    std::vector<ByteVector> signers;
    for (std::uint32_t i = 0; i < 3000; ++i) signers.push_back(largemsg::signerInfo(large.issuer(), large.serial(), i));
    const ByteVector cms = largemsg::signedData(signers, {large.data()});
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit limit{addressSpace() + (std::size_t{768} << 20), addressSpace() + (std::size_t{768} << 20)};
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            const Pkcs7 parsed(cms, pkcs7::STANDARD);
            const std::vector<SignerInfo> found = parsed.signerInfos();
            std::size_t named = 0;
            for (const SignerInfo& signer : found) named += signer.x509() == large ? 1 : 0;
            ::_exit(named == signers.size() ? 0 : 2);
        } catch (const std::bad_alloc&) {
            ::_exit(3);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a signer lost its certificate, 3: out of memory";
}

}  // namespace
