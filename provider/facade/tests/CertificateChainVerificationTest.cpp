// Certificate chains verified by the own module's test form: openssl-made GOST chains as PEM and DER,
// and the error each answer of the module becomes.
#include "provider/facade/CertificateChainVerification.h"
#include "provider/facade/CryptoProviderRU.h"

#include "base/system/BetweenItems.h"
#include "pkcs11/binding/Pkcs11.h"
#include "pkcs11/binding/Pkcs11Types.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/testing/OpenSsl.h"
#include "pki/x509/Pem.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace
{

ByteVector file(const std::string& set, const std::string& name)
{
    const ByteVector data = openssl_cli::readFile(std::string(CHAIN_DIR) + "/" + set + "/" + name);
    EXPECT_FALSE(data.empty()) << set << "/" << name;
    return data;
}

class ChainVerification : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        card = didavo_sim::insertToken();
        didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
    }
    void TearDown() override
    {
        didavo_sim::removeToken();
        card.reset();
        didavo_sim::removeModuleFolder();
    }

    std::shared_ptr<cardsim::VuderCard> card;
};

template <class Error> void expectStopAt(const std::function<void()>& verify, std::uint32_t index)
{
    try {
        verify();
        FAIL() << "the chain passed";
    } catch (const Error& error) {
        EXPECT_EQ(error.certNum(), index);
    }
}

TEST_F(ChainVerification, ValidChainsPassAsPemAndDer)
{
    for (const char* set : {"tc256A", "cpA", "tc512A"}) {
        SCOPED_TRACE(set);
        const ByteVector leaf = file(set, "ee.der");
        const ByteVector inter = file(set, "inter.der");
        const ByteVector root = file(set, "root.der");
        EXPECT_NO_THROW(verifyCertificateChain({leaf, inter}, {root}, {}));
        EXPECT_NO_THROW(verifyCertificateChain({conv::x509_to_pem(leaf), conv::x509_to_pem(inter)},
                                               {conv::x509_to_pem(root)}, {file(set, "crl.der")}));
    }
}

TEST_F(ChainVerification, EachRefusalNamesWhereTheModuleStopped)
{
    const ByteVector inter = file("tc256A", "inter.der");
    const std::vector<ByteVector> root{file("tc256A", "root.der")};
    expectStopAt<VerifyCertValidityError>(
        [&] { verifyCertificateChain({file("tc256A", "expired.der"), inter}, root, {}); }, 0);
    expectStopAt<VerifyCertValidityError>(
        [&] { verifyCertificateChain({file("tc256A", "ee.der"), file("tc256A", "inter-expired.der")}, root, {}); }, 1);
    expectStopAt<VerifyCertRevokedError>(
        [&] { verifyCertificateChain({file("tc256A", "revoked.der"), inter}, root, {file("tc256A", "crl.der")}); },
        0);
    expectStopAt<VerifyCertMissedError>(
        [&] { verifyCertificateChain({file("tc256A", "ee.der"), inter}, {file("cpA", "root.der")}, {}); }, 1);
    // A leaf whose signature lost a bit (the signature ends the encoding).
    ByteVector forged = file("tc256A", "ee.der");
    forged.back() ^= 0x01;
    expectStopAt<VerifyCertSignatureError>([&] { verifyCertificateChain({forged, inter}, root, {}); }, 0);
    // A certificate the system cannot read itself is refused before the module sees it.
    ByteVector cut = file("tc256A", "ee.der");
    cut[1] ^= 0x10;
    EXPECT_ANY_THROW(verifyCertificateChain({inter, cut}, root, {}));
    ByteVector brokenCrl = file("tc256A", "crl.der");
    brokenCrl.resize(brokenCrl.size() / 2);
    // A list is no certificate: the module names none (all bits set).
    expectStopAt<VerifyCertCrlDecodeError>(
        [&] { verifyCertificateChain({file("tc256A", "ee.der"), inter}, root, {brokenCrl}); }, 0xFFFFFFFF);
}

TEST_F(ChainVerification, TheProviderVerifiesWithoutAKeyStore)
{
    CryptoProviderRU provider;
    const std::vector<ByteVector> root{file("tc256A", "root.der")};
    EXPECT_NO_THROW(provider.verifyCertificate({file("tc256A", "ee.der"), file("tc256A", "inter.der")}, root, {}));
    expectStopAt<VerifyCertValidityError>(
        [&] { provider.verifyCertificate({file("tc256A", "expired.der"), file("tc256A", "inter.der")}, root, {}); },
        0);
    expectStopAt<VerifyCertRevokedError>(
        [&] {
            provider.verifyCertificate({file("tc256A", "revoked.der"), file("tc256A", "inter.der")}, root,
                                       {file("tc256A", "crl.der")});
        },
        0);
}

TEST_F(ChainVerification, OtherAnswersOfTheModuleArePassedOn)
{
    // An empty chain: the module's own refusal.
    try {
        verifyCertificateChain({}, {file("tc256A", "root.der")}, {});
        FAIL() << "an empty chain passed";
    } catch (const pkcs11::Exception& error) {
        EXPECT_EQ(error.code(), CKR_ARGUMENTS_BAD);
    }
    // What is no certificate never reaches the module.
    EXPECT_ANY_THROW(verifyCertificateChain({ByteVector{0x30, 0x03, 0x02, 0x01, 0x05}}, {}, {}));
}

// Another site's requests served between the steps of a long chain check: each lists the module's slots,
// which closes the sessions of its software slot, the one the check imported its chain into.
struct OtherSites
{
    using Clock = std::chrono::steady_clock;
    int served = 0;
    Clock::time_point last = Clock::now();
    Clock::duration longestGap{};

    static void serve(void* context)
    {
        auto& sites = *static_cast<OtherSites*>(context);
        const auto now = Clock::now();
        sites.longestGap = std::max(sites.longestGap, now - sites.last);
        ++sites.served;
        Pkcs11::instance(pkcs11Vuder(), true)->slotList(false);
        sites.last = Clock::now();
    }
};

TEST_F(ChainVerification, OtherSitesAreServedBetweenTheStepsOfALongCheck)
{
    const ByteVector leaf = file("tc256A", "ee.der");
    const ByteVector inter = file("tc256A", "inter.der");
    const ByteVector crl = file("tc256A", "crl.der");
    const std::vector<ByteVector> root{file("tc256A", "root.der")};
    // A page can send thousands of copies of a list its issuer signed: each costs a signature check.
    const std::vector<ByteVector> crls(3000, crl);
    struct Case
    {
        const char* what;
        ByteVector leaf;
        bool revoked;
    };
    for (const Case& c : {Case{"good", leaf, false}, Case{"revoked", file("tc256A", "revoked.der"), true}}) {
        SCOPED_TRACE(c.what);
        OtherSites sites;
        between_items::set(&OtherSites::serve, &sites);
        const auto started = OtherSites::Clock::now();
        try {
            verifyCertificateChain({c.leaf, inter}, root, crls);
            EXPECT_FALSE(c.revoked);
        } catch (const VerifyCertRevokedError& error) {
            EXPECT_TRUE(c.revoked);
            EXPECT_EQ(error.certNum(), 0u);
        }
        const auto took = OtherSites::Clock::now() - started;
        between_items::set(nullptr, nullptr);
        // The runs grow only while they take less than a few tens of milliseconds.
        EXPECT_GE(sites.served, 10);
        EXPECT_LT(sites.longestGap, std::chrono::seconds(2));
        std::printf("%s: %d requests served in %.2f s, longest wait %.0f ms\n", c.what, sites.served,
                    std::chrono::duration<double>(took).count(),
                    std::chrono::duration<double, std::milli>(sites.longestGap).count());
    }
}

} // namespace
