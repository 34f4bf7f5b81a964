#include "vaviravozor/update/RsaSignature.h"
#include "vaviravozor/update/tests/UpdateFixtures.h"

#include <gtest/gtest.h>

using namespace update_test;

namespace
{

class Signature : public ::testing::Test
{
  protected:
    testsupport::TempFolder folder;
    const Bytes archive = pack({{"bin/tool", "new tool"}, {"conf/nginx.conf", "listen 127.0.0.1:1111;"}});

    // What openssl itself says of a detached signature over the archive with the test certificate.
    bool opensslVerifies(const Bytes& signature)
    {
        testsupport::writeBytes(folder / "archive.zip", archive);
        testsupport::writeBytes(folder / "check.der", signature);
        return testsupport::run("openssl cms -verify -binary -inform DER -in '" + folder / "check.der" +
                                "' -content '" + folder / "archive.zip" + "' -certfile '" +
                                testSigner().certificate + "' -CAfile '" + testSigner().certificate +
                                "' -purpose any -out /dev/null 2>&1")
                   .status == 0;
    }
};

TEST_F(Signature, AcceptsRsaSha256OfTheTestKeyLikeOpenssl)
{
    const Bytes signature = sign(folder.path(), archive, testSigner());
    EXPECT_TRUE(update::verifyRsaSign(testCertificate(), archive, signature));
    EXPECT_TRUE(opensslVerifies(signature));
}

TEST_F(Signature, RefusesWhatThePinnedKeyDidNotSignOverSha256WithAttributes)
{
    const Signer foreign = foreignSigner(folder.path());
    const Bytes good = sign(folder.path(), archive, testSigner());
    Bytes flipped = good;
    flipped[flipped.size() - 5] ^= 0x01; // inside the signature value, the last element
    const struct {
        const char* what;
        Bytes data;
        Bytes signature;
    } cases[] = {
        {"SHA-1 signature", archive, sign(folder.path(), archive, testSigner(), "-md sha1")},
        {"SHA-512 signature", archive, sign(folder.path(), archive, testSigner(), "-md sha512")},
        {"foreign key", archive, sign(folder.path(), archive, foreign)},
        {"no signed attributes", archive, sign(folder.path(), archive, testSigner(), "-md sha256 -noattr")},
        {"other archive", pack({{"bin/tool", "other"}}), good},
        {"changed signature value", archive, flipped},
        {"not CMS", archive, Bytes{0x30, 0x03, 0x02, 0x01, 0x00}},
        {"empty", archive, Bytes{}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(update::verifyRsaSign(testCertificate(), c.data, c.signature)) << c.what;
    EXPECT_FALSE(opensslVerifies(flipped));
}

TEST_F(Signature, EncapsulatedContentIsGivenBackOnlyWhenItVerifies)
{
    const Bytes attached = sign(folder.path(), archive, testSigner(), "-md sha256 -nodetach");
    EXPECT_EQ(update::verifyRsaSign(testCertificate(), attached), archive);
    const Bytes foreign = sign(folder.path(), archive, foreignSigner(folder.path()), "-md sha256 -nodetach");
    EXPECT_TRUE(update::verifyRsaSign(testCertificate(), foreign).empty());
    EXPECT_TRUE(update::verifyRsaSign(testCertificate(), sign(folder.path(), archive, testSigner())).empty());
}

TEST_F(Signature, TheCertificateDecidesNotTheSignerNamedInside)
{
    // Signed by the foreign key: the signature verifies against its own certificate only.
    const Signer foreign = foreignSigner(folder.path());
    const Bytes signature = sign(folder.path(), archive, foreign);
    const auto pem = testsupport::run("openssl x509 -in '" + foreign.certificate + "' -outform DER -out '" +
                                      folder / "foreign.der" + "'");
    ASSERT_EQ(pem.status, 0);
    EXPECT_TRUE(update::verifyRsaSign(testsupport::readBytes(folder / "foreign.der"), archive, signature));
    EXPECT_FALSE(update::verifyRsaSign(testCertificate(), archive, signature));
}

} // namespace
