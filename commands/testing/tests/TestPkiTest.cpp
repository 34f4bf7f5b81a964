// The test authority is what its users take it for: OpenSSL trusts a fresh leaf through the chain, sees
// the expired one as expired and the revoked one as revoked by the CRL.
#include "commands/testing/TestPki.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using testpki::quoted;

TEST(TestPki, ChainExpiryAndRevocationAsOpensslSeesThem)
{
    testpki::TestPki pki;
    const testpki::Leaf fresh = pki.leaf("fresh", "gost2012_256 -pkeyopt paramset:A");
    cryptotest::writeFile(pki.file("crl.der.copy"), pki.crlDer());
    pki.openssl("crl -inform DER -in crl.der.copy -out crl.check.pem");

    EXPECT_TRUE(pki.accepts("verify -CAfile " + quoted(pki.chain()) + " " + quoted(fresh.pem)));
    EXPECT_TRUE(pki.accepts("verify -crl_check -CRLfile crl.check.pem -CAfile " + quoted(pki.chain()) + " " +
                            quoted(fresh.pem)));
    EXPECT_FALSE(pki.accepts("verify -CAfile " + quoted(pki.chain()) + " " + quoted(pki.expiredLeaf().pem)));
    EXPECT_TRUE(pki.accepts("verify -no_check_time -CAfile " + quoted(pki.chain()) + " " +
                            quoted(pki.expiredLeaf().pem)));
    EXPECT_TRUE(pki.accepts("verify -CAfile " + quoted(pki.chain()) + " " + quoted(pki.revokedLeaf().pem)));
    EXPECT_FALSE(pki.accepts("verify -crl_check -CRLfile crl.check.pem -CAfile " + quoted(pki.chain()) + " " +
                             quoted(pki.revokedLeaf().pem)));
    // Root and intermediate are authorities; the root alone does not vouch for a leaf.
    cryptotest::writeFile(pki.file("root.copy.der"), pki.rootDer());
    cryptotest::writeFile(pki.file("intermediate.copy.der"), pki.intermediateDer());
    EXPECT_NE(pki.openssl("x509 -inform DER -in root.copy.der -noout -text").find("CA:TRUE"),
              std::string::npos);
    EXPECT_NE(pki.openssl("x509 -inform DER -in intermediate.copy.der -noout -text").find("CA:TRUE"),
              std::string::npos);
    EXPECT_FALSE(pki.accepts("verify -CAfile root.pem " + quoted(fresh.pem)));
    // An RSA leaf under the GOST authority, for the RSA cases.
    const testpki::Leaf rsa = pki.leaf("rsa", "RSA -pkeyopt rsa_keygen_bits:2048");
    EXPECT_TRUE(pki.accepts("verify -CAfile " + quoted(pki.chain()) + " " + quoted(rsa.pem)));
}

// Each recipient's key opens what OpenSSL enciphers to its certificate, and only that key.
TEST(TestPki, RecipientsOpenWhatIsEncipheredToThem)
{
    testpki::TestPki pki;
    const auto recipients = pki.recipients();
    ASSERT_EQ(recipients.size(), 3u);
    std::ofstream(pki.file("plain")) << "message to three recipients";
    pki.openssl("cms -encrypt -gost89 -binary -in plain -outform DER -out enveloped.der " + quoted(recipients[0].pem) +
                " " + quoted(recipients[1].pem) + " " + quoted(recipients[2].pem));
    for (const auto& recipient : recipients) {
        EXPECT_EQ(pki.openssl("cms -decrypt -inform DER -in enveloped.der -recip " + quoted(recipient.pem) +
                              " -inkey " + quoted(recipient.key)),
                  "message to three recipients")
            << recipient.pem;
    }
    EXPECT_NE(pki.openssl("x509 -noout -text -in " + quoted(recipients[0].pem)).find("GOST R 34.10-2001"),
              std::string::npos);
    EXPECT_NE(pki.openssl("x509 -noout -text -in " + quoted(recipients[2].pem)).find("512"), std::string::npos);
    pki.leaf("stranger", "gost2012_256 -pkeyopt paramset:A");
    EXPECT_FALSE(pki.accepts("cms -decrypt -inform DER -in enveloped.der -recip stranger.pem -inkey stranger.key"));
}
