// Listing the certificates of every CSP container and signing by certificate, against the CSP
// stand-in as the test user; OpenSSL with the GOST engine verifies the signatures.
#include "provider/facade/CspCertificateSigning.h"
#include "crypto/testing/OpensslTool.h"
#include "provider/csp/Provider.h"
#include "provider/csp/tests/OpensslKeys.h"
#include "provider/csp/tests/StandInSession.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

using namespace standin;

namespace
{

// Puts the key into a stand-in container (password "secret") with its certificate attached.
void containerWithCertificate(const OpensslKey& key, const std::string& container)
{
    importIntoContainer(key, container);
    cryptotest::run(ORVEX_CSP_ADMIN " install-cert " + container + " '" + key.pem + "' >/dev/null");
}

// What `openssl cms -cmsout -print` shows of a signature.
std::string printed(const cryptotest::TempDir& dir, const ByteVector& signature)
{
    cryptotest::writeFile(dir.file("signature.der"), signature);
    return openssl("cms -cmsout -print -inform DER -in '" + dir.file("signature.der").string() + "'");
}

// OpenSSL's verdict on a detached signature of the data with the certificate it carries.
bool opensslVerifies(const cryptotest::TempDir& dir, const ByteVector& signature, const ByteVector& data)
{
    cryptotest::writeFile(dir.file("signature.der"), signature);
    cryptotest::writeFile(dir.file("signed"), data);
    try {
        openssl("cms -verify -noverify -binary -inform DER -in '" + dir.file("signature.der").string() +
                "' -content '" + dir.file("signed").string() + "' -out /dev/null");
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

TEST(CspCertificateSigning, ListsTheContainersCertificatesAndSignsWithTheirKeys)
{
    asTestUser(true, [] {
        const cryptotest::TempDir dir;
        EXPECT_TRUE(crypto_api::x509List().empty()) << "no container";
        const OpensslKey alpha(dir, "alpha", "gost2012_256");
        const OpensslKey gamma(dir, "gamma", "gost2012_512");
        const OpensslKey epsilon(dir, "epsilon", "gost2001");
        containerWithCertificate(alpha, "alpha");
        // a container without a key: its certificate listing fails, the others are listed
        capi::Provider("\\\\.\\HDIMAGE\\beta", 75, 8);
        containerWithCertificate(gamma, "gamma");
        // a key without a certificate adds nothing
        importIntoContainer(epsilon, "epsilon");
        EXPECT_EQ(crypto_api::x509List(), (std::vector<ByteVector>{alpha.certificate, gamma.certificate}));

        // whatever the given items ask for, the signatures are detached, with the certificate,
        // the signing time and the signing certificate
        DataForSign first;
        first.dataForSign = bytes("first document");
        first.attached = true;
        first.computeDigest = false;
        first.addUserCertificate = false;
        first.addSigningTime = false;
        first.addSigningCertV2 = false;
        first.addContentIdentifier = true;
        first.cmsSign = bytes("ignored");
        DataForSign second;
        second.dataForSign = bytes("second document");
        const auto signatures = crypto_api::sign(gamma.certificate, {first, second});
        ASSERT_EQ(signatures.size(), 2u);
        const ByteVector contents[] = {first.dataForSign, second.dataForSign};
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(opensslVerifies(dir, signatures[i], contents[i])) << i;
            EXPECT_FALSE(opensslVerifies(dir, signatures[i], contents[1 - i])) << i;
            const std::string text = printed(dir, signatures[i]);
            EXPECT_NE(text.find("eContent: <ABSENT>"), std::string::npos) << text;
            EXPECT_NE(text.find("signingTime"), std::string::npos) << text;
            EXPECT_NE(text.find("id-smime-aa-signingCertificateV2"), std::string::npos) << text;
            EXPECT_EQ(text.find("id-smime-aa-contentIdentifier"), std::string::npos) << text;
            EXPECT_NE(text.find("CN=gamma"), std::string::npos) << text;
        }

        // a container made after the listing is found by listing again
        const OpensslKey delta(dir, "delta", "gost2012_256");
        containerWithCertificate(delta, "delta");
        const auto late = crypto_api::sign(delta.certificate, {second});
        ASSERT_EQ(late.size(), 1u);
        EXPECT_TRUE(opensslVerifies(dir, late[0], second.dataForSign));

        const OpensslKey stranger(dir, "stranger", "gost2012_256");
        try {
            crypto_api::sign(stranger.certificate, {second});
            ADD_FAILURE() << "signed with a certificate no container holds";
        } catch (const CertificateNotFound& error) {
            EXPECT_EQ(std::string(error.what()), cp::localization().message("CP-008018"));
        }
    });
}
