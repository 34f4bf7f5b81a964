// Signed and enveloped data against OpenSSL with the GOST engine: what is made here verifies there,
// what it makes parses here with every field right.
#include <algorithm>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "pki/asn1/Tlv.h"
#include "CmsTestSupport.h"
#include "pki/cms/Pkcs7.h"
#include "pki/cms/Pkcs7Enveloped.h"

namespace {

using cmstest::bytesOf;
using cmstest::certificate;
using cmstest::streebog256;

// A signer of the data built the way the provider does it: signed attributes with signing time and the
// signing certificate, signed by the crypto core with the fixture key.
SignerInfo signerFor(const std::string& name, const ByteVector& data)
{
    const X509 cert = certificate(name);
    const pkcs9::EssCertIdV2 ess = pkcs9::signingCertificateV2(cert, streebog256(cert.data()));
    const pkcs9::Attributes attributes =
        pkcs9::generateSignedAttributes(streebog256(data), pkcs9::Attributes{}, true, ess, {}, {});
    return SignerInfo(cert, cmstest::signAttributes(attributes.derEncoding(), name), attributes, pkcs7::STANDARD);
}

TEST(CmsOpenSslTest, StandardSignatureMadeHereVerifiesWithOpenssl)
{
    const ByteVector data = bytesOf("data.bin");
    const SignerInfo signer = signerFor("signer", data);
    EXPECT_EQ(getPublicKeyAlgorithmBySign(signer.signAlgorithmId()), GOST_R_3410_2012_256);
    EXPECT_EQ(signer.digestAlgorithmId(), GOST_R_3411_2012_256);

    Pkcs7 detached(std::vector<SignerInfo>{signer}, pkcs7::STANDARD);
    EXPECT_TRUE(cmstest::opensslVerifies(detached.derEncoding(true), &data)) << "detached";
    ByteVector other = data;
    other.back() ^= 1;
    EXPECT_FALSE(cmstest::opensslVerifies(detached.derEncoding(true), &other)) << "other content";

    Pkcs7 attached = detached;
    attached.setContent(data);
    const ByteVector message = attached.derEncoding(true);
    EXPECT_TRUE(cmstest::opensslVerifies(message)) << "attached";

    ByteVector tampered = message;
    const ByteVector value = signer.signature(pkcs7::STANDARD);
    const auto at = std::search(tampered.begin(), tampered.end(), value.begin(), value.end());
    ASSERT_NE(at, tampered.end()) << "the signature value stands in the DER with its halves exchanged";
    at[10] ^= 0x01;
    EXPECT_FALSE(cmstest::opensslVerifies(tampered));
}

TEST(CmsOpenSslTest, CertificateFormatVerifiesWithTheCertificateGivenApart)
{
    const ByteVector data = bytesOf("data.bin");
    Pkcs7 container(std::vector<SignerInfo>{signerFor("signer", data)}, pkcs7::CERTIFICATE);
    container.setContent(data);
    const ByteVector message = container.derEncoding(true);
    EXPECT_TRUE(container.certificates().empty());
    EXPECT_TRUE(cmstest::opensslVerifies(message, nullptr, true));
    EXPECT_FALSE(cmstest::opensslVerifies(message)) << "no certificate inside";
}

TEST(CmsOpenSslTest, CoSigningKeepsTheFirstSignatureValid)
{
    const ByteVector data = bytesOf("data.bin");
    Pkcs7 first(std::vector<SignerInfo>{signerFor("signer", data)}, pkcs7::STANDARD);
    first.setContent(data);

    Pkcs7 parsed(first.derEncoding(true), pkcs7::STANDARD);
    parsed.addSignerInfo(signerFor("cosigner", data));
    const ByteVector both = parsed.derEncoding(true);
    EXPECT_EQ(Pkcs7(both, pkcs7::STANDARD).signerInfos().size(), 2u);
    EXPECT_TRUE(cmstest::opensslVerifies(both)) << "openssl checks every signer";

    // A signature made by openssl, co-signed here: its signer is written again byte for byte.
    Pkcs7 theirs(bytesOf("signed-attached.der"), pkcs7::STANDARD);
    theirs.addSignerInfo(signerFor("cosigner", data));
    EXPECT_TRUE(cmstest::opensslVerifies(theirs.derEncoding(true)));
}

class OpensslSignedDataTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OpensslSignedDataTest, ParsesWithEverySignerFieldRight)
{
    const ByteVector der = bytesOf(GetParam());
    const ByteVector data = bytesOf("data.bin");
    const X509 cert = certificate("signer");
    const Pkcs7 message(der, pkcs7::STANDARD);

    EXPECT_EQ(message.contentType(), der::encode(pkcs9::oid::DATA));
    const bool attached = std::string(GetParam()) == "signed-attached.der";
    EXPECT_EQ(message.content(), attached ? data : ByteVector{});
    EXPECT_EQ(message.certificates(), der::ItemSet{cert.data()});
    ASSERT_EQ(message.signerInfos().size(), 1u);

    const SignerInfo signer = message.signerInfos().front();
    EXPECT_EQ(signer.serial(), cert.serial());
    EXPECT_EQ(signer.x509(), cert);
    EXPECT_EQ(signer.digestAlgorithmId(), GOST_R_3411_2012_256);
    EXPECT_EQ(signer.signAlgorithmId().oid(), GOST_R_3410_2012_256.oid());
    EXPECT_EQ(signer.digest(), streebog256(data));
    EXPECT_EQ(der::getObjectIdentifier(signer.attributes().getSingleValue(pkcs9::oid::CONTENT_TYPE)),
              pkcs9::oid::DATA);
    EXPECT_TRUE(signer.attributes().contains(pkcs9::oid::SIGNING_TIME));
    ASSERT_EQ(signer.signature(pkcs7::BANK).size(), 64u);
    EXPECT_TRUE(cmstest::coreVerifies(cert, "signer", signer.attributes().derEncoding(), signer.signature(pkcs7::BANK)))
        << "the value is held in the key's order";

    EXPECT_EQ(message.derEncoding(true), der) << "encoding again in the same format gives the input back";
}

TEST(CmsOpenSslTest, CadesSigningCertificateNamesTheSignerCertificate)
{
    const X509 cert = certificate("signer");
    const SignerInfo signer = Pkcs7(bytesOf("signed-cades.der"), pkcs7::STANDARD).signerInfos().front();
    const pkcs9::EssCertIdV2 ess(signer.attributes().getSingleValue(pkcs9::oid::SIGNING_CERTIFICATE_V2));
    EXPECT_EQ(ess.hashAlgorithm, GOST_R_3411_2012_256);
    EXPECT_EQ(ess.certHash, streebog256(cert.data()));
    ASSERT_EQ(ess.issuerSerial.size(), 2u);
    EXPECT_EQ(ess.issuerSerial[1], der::encodeBinaryInt(cert.serial()));

    const pkcs9::EssCertIdV2 ours = pkcs9::signingCertificateV2(cert, ess.certHash);
    EXPECT_EQ(ours.hashAlgorithm, ess.hashAlgorithm);
    EXPECT_EQ(ours.issuerSerial, ess.issuerSerial) << "GeneralNames [4] issuer and the serial, as openssl writes them";
}

TEST(CmsOpenSslTest, SigningCertificateWithTheDefaultSha256ReadsAsSha256)
{
    // openssl leaves ESSCertIDv2's hashAlgorithm out when it is SHA-256, the DER default
    const X509 cert = certificate("rsa");
    const SignerInfo signer = Pkcs7(bytesOf("signed-rsa-cades.der"), pkcs7::STANDARD).signerInfos().front();
    const pkcs9::EssCertIdV2 ess(signer.attributes().getSingleValue(pkcs9::oid::SIGNING_CERTIFICATE_V2));
    EXPECT_EQ(ess.hashAlgorithm, SHA256);
    EXPECT_EQ(ess.certHash, cmstest::sha256(cert.data()));
    EXPECT_EQ(ess.issuerSerial, pkcs9::signingCertificateV2(cert, ess.certHash).issuerSerial);
}

TEST(CmsOpenSslTest, SigningCertificateWrittenWithSha256IsCheckedByOpenssl)
{
    // Written here, the SHA-256 ESSCertIDv2 names its hash algorithm; openssl reads it and compares the
    // hash with the signer certificate.
    const X509 cert = certificate("rsa");
    const ByteVector data = bytesOf("data.bin");
    const auto message = [&](const ByteVector& certHash) {
        const pkcs9::EssCertIdV2 ess = pkcs9::signingCertificateV2(cert, certHash);
        EXPECT_EQ(ess.hashAlgorithm, SHA256);
        const pkcs9::Attributes attributes =
            pkcs9::generateSignedAttributes(cmstest::sha256(data), pkcs9::Attributes{}, true, ess, {}, {});
        const SignerInfo signer(cert, cmstest::rsaSign(attributes.derEncoding(), "rsa"), attributes, pkcs7::STANDARD);
        Pkcs7 container(std::vector<SignerInfo>{signer}, pkcs7::STANDARD);
        container.setContent(data);
        return container.derEncoding(true);
    };
    EXPECT_TRUE(cmstest::opensslVerifies(message(cmstest::sha256(cert.data())), nullptr, false, true));
    EXPECT_FALSE(cmstest::opensslVerifies(message(cmstest::sha256(data)), nullptr, false, true))
        << "a hash of something else";
}

INSTANTIATE_TEST_SUITE_P(Messages, OpensslSignedDataTest,
                         ::testing::Values("signed-attached.der", "signed-detached.der", "signed-cades.der"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(7, name.size() - 11);
                         });

TEST(CmsOpenSslTest, OpensslEnvelopedDataParsesWithTheRecipientFields)
{
    const ByteVector der = bytesOf("enveloped.der");
    const X509 cert = certificate("signer");
    const Pkcs7Enveloped message(der);

    EXPECT_EQ(message.algorithmId(), GOST_28147);
    EXPECT_EQ(message.encryptedContent().size(), bytesOf("data.bin").size()) << "counter-mode content";
    const std::string printed =
        openssl_cli::run("openssl cms -cmsout -print -engine gost -inform DER -in '" + cmstest::file("enveloped.der") + "'")
            .output;
    EXPECT_EQ(openssl_cli::plainHex(message.ukm()), openssl_cli::after(printed, "[HEX DUMP]:")) << "the IV";
    EXPECT_EQ(message.algorithmParamsOid().toString(), "1.2.643.7.1.2.5.1.1");

    ASSERT_EQ(message.recipientInfos().size(), 1u);
    const RecipientInfo recipient = message.recipientInfos().front();
    EXPECT_EQ(recipient.issuer(), cert.issuer());
    EXPECT_EQ(recipient.serial(), cert.serial());
    const SubjectKeyInfo key = recipient.keyInfo();
    EXPECT_EQ(key.algorithm.oid(), GOST_R_3410_2012_256.oid());
    EXPECT_EQ(key.paramSet, "1.2.643.2.2.35.1");
    EXPECT_EQ(key.digestParamSet, "1.2.643.7.1.1.2.2");
    EXPECT_EQ(key.key.gostKey().size(), 64u) << "the ephemeral public key";
    EXPECT_NE(key.key.gostKey(), cert.gostPublicKey(ENDIAN_0));
    const EncryptionInfo info = recipient.encryptionInfo();
    EXPECT_EQ(info.encryptedKey.size(), 32u);
    EXPECT_EQ(info.macKey.size(), 4u);
    EXPECT_EQ(info.ukm.size(), 8u);
    EXPECT_FALSE(info.encryptionParamSet.empty());

    EXPECT_EQ(message.derEncoding(), der) << "every byte of openssl's message comes back";
}

// openssl's messages for recipients on the CryptoPro and TC26 curves: each parses with the key
// parameters openssl wrote (for the 256-bit TC26 curve the curve alone), a copy rebuilt from the
// parsed fields is the same bytes, and openssl decrypts that copy to the content.
struct EnvelopedCase {
    const char* recipient;
    const char* message;
    const char* paramSet;
    const char* digestParamSet;

    friend std::ostream& operator<<(std::ostream& out, const EnvelopedCase& c) { return out << c.message; }
};

class OpensslEnvelopedDataTest : public ::testing::TestWithParam<EnvelopedCase> {};

TEST_P(OpensslEnvelopedDataTest, RebuiltCopyDecryptsWithOpenssl)
{
    const EnvelopedCase c = GetParam();
    const ByteVector der = bytesOf(c.message);
    const Pkcs7Enveloped message(der);
    ASSERT_EQ(message.recipientInfos().size(), 1u);
    const RecipientInfo recipient = message.recipientInfos().front();
    const SubjectKeyInfo key = recipient.keyInfo();
    EXPECT_EQ(key.paramSet, c.paramSet);
    EXPECT_EQ(key.paramSet, certificate(c.recipient).gost3410ParamsOid());
    EXPECT_EQ(key.digestParamSet, c.digestParamSet);
    EXPECT_EQ(message.derEncoding(), der);

    const RecipientInfo rebuilt(recipient.serial(), recipient.issuer(), recipient.encryptionInfo(), key);
    EXPECT_EQ(rebuilt.derEncoding(), recipient.derEncoding());
    const Pkcs7Enveloped copy(message.encryptedContent(), message.algorithmId(), message.ukm(),
                              message.algorithmParamsOid(), {rebuilt});
    openssl_cli::writeFile(cmstest::file("decrypt-input.der"), copy.derEncoding());
    const openssl_cli::Result decrypted = openssl_cli::run(
        "openssl cms -decrypt -engine gost -binary -inform DER -in '" + cmstest::file("decrypt-input.der") +
        "' -recip '" + cmstest::file(std::string(c.recipient) + ".pem") + "' -inkey '" +
        cmstest::file(std::string(c.recipient) + ".key") + "'");
    EXPECT_EQ(decrypted.status, 0);
    const ByteVector content = bytesOf("data.bin");
    EXPECT_EQ(decrypted.output, std::string(content.begin(), content.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Recipients, OpensslEnvelopedDataTest,
    ::testing::Values(EnvelopedCase{"signer", "enveloped.der", "1.2.643.2.2.35.1", "1.2.643.7.1.1.2.2"},
                      EnvelopedCase{"tc26-256", "enveloped-tc26-256.der", "1.2.643.7.1.2.1.1.1", ""},
                      EnvelopedCase{"tc26-512", "enveloped-tc26-512.der", "1.2.643.7.1.2.1.2.1", "1.2.643.7.1.1.2.3"}),
    [](const auto& info) {
        std::string name = info.param.recipient;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
