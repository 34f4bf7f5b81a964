#include "api/json/SignerEncoding.h"
#include "api/json/tests/OpenSslFixtures.h"
#include "base/text/Hex.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs7.h"
#include "pki/testing/LargeMessages.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The attribute entry of the given OID, or null.
json attribute(const json& signer, const std::string& oid)
{
    for (const json& entry : signer.at("attributes"))
        if (entry.at("oid") == oid)
            return entry;
    return nullptr;
}

bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(SignerEncoding, AttachedSignatureByOpenSsl)
{
    const Bytes der = fixtures::load("cms-attached.der");
    const Bytes certificate = fixtures::load("cert.der");
    std::string digest = fixtures::text("content.digest");
    digest.erase(digest.find_last_not_of('\n') + 1);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);

    const json encoded = conv::cmsSignToJson(der, "hex", false);
    EXPECT_EQ(encoded.at("content"), conv::bytes_to_hex(fixtures::load("content.txt")));
    ASSERT_EQ(encoded.at("signerInfos").size(), 1u);
    const json& signer = encoded.at("signerInfos").at(0);
    EXPECT_EQ(signer.at("serialNumber"), "0102A0");
    EXPECT_EQ(signer.at("digestAlgorithmOid"), "1.2.643.7.1.1.2.2");
    EXPECT_EQ(signer.at("digestAlgorithmName"), "GOST R 34.11-2012-256");
    EXPECT_FALSE(signer.at("signAlgorithmOid").get<std::string>().empty());
    EXPECT_EQ(signer.at("digest"), digest); // the messageDigest attribute against openssl dgst
    EXPECT_EQ(signer.at("x509"), conv::bytes_to_hex(certificate));

    // The signature in the bank order (halves not exchanged): the DER of a standard container holds it
    // with its two halves exchanged.
    const Bytes signature = conv::hex_to_bytes(signer.at("signature").get<std::string>());
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(contains(der, swapSignatureHalves(signature)));
    EXPECT_FALSE(contains(der, signature));

    EXPECT_EQ(attribute(signer, "1.2.840.113549.1.9.3"),
              json::parse(R"({"oid":"1.2.840.113549.1.9.3","tag":6,"value":"2A864886F70D010701"})"));
    EXPECT_EQ(attribute(signer, "1.2.840.113549.1.9.4").at("tag"), 4);
    EXPECT_EQ(attribute(signer, "1.2.840.113549.1.9.4").at("value"), digest);
    EXPECT_EQ(attribute(signer, "1.2.840.113549.1.9.5").at("tag"), 23); // signingTime as UTCTime

    // Attribute entries come in OID order (arc by arc).
    std::vector<ObjectIdentifier> oids;
    for (const json& entry : signer.at("attributes"))
        oids.emplace_back(entry.at("oid").get<std::string>());
    EXPECT_TRUE(std::is_sorted(oids.begin(), oids.end()));
    EXPECT_GE(oids.size(), 3u);
}

TEST(SignerEncoding, DetachedAndWithoutCertificate)
{
    const json detached = conv::cmsSignToJson(fixtures::load("cms-detached.der"), "base64", false);
    EXPECT_EQ(detached.at("content"), "");
    EXPECT_TRUE(detached.at("signerInfos").at(0).contains("x509"));

    const json bare = conv::cmsSignToJson(fixtures::load("cms-nocerts.der"), "hex", false);
    EXPECT_FALSE(bare.at("signerInfos").at(0).contains("x509"));
    EXPECT_THROW(conv::cmsSignToJson({0x30, 0x00}, "hex", false), std::exception);
    EXPECT_THROW(conv::cmsSignToJson(fixtures::load("cms-attached.der"), "octal", false), std::exception);
}

TEST(SignerEncoding, SeveralValuesListTheGreatestOnce)
{
    pkcs9::Attributes attributes;
    attributes.insert(ObjectIdentifier("1.2.3"), Bytes{0x04, 0x01, 0x05});
    attributes.insert(ObjectIdentifier("1.2.3"), Bytes{0x04, 0x01, 0x09});
    attributes.insert(ObjectIdentifier("1.2.3"), Bytes{0x0C, 0x01, 0x41});
    attributes.insert(ObjectIdentifier("1.2.2"), der::ItemSet{});
    const auto list = conv::parseSignedAttributes(attributes, "hex");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].oid, "1.2.3");
    EXPECT_EQ(list[0].tag, 0x0C);
    EXPECT_EQ(list[0].value, "41");
}

// Every signer's entry carries its certificate: signers naming one large certificate must not turn a
// message of some hundred kilobytes into an answer of many megabytes, while signers that share a small
// certificate (one holder signing several times) are answered whole.
TEST(SignerEncoding, SignersSharingOneCertificateAreAnsweredWithinABound)
{
    struct Case {
        std::size_t subjectBytes;
        std::uint32_t signers;
        bool answered;
    };
    for (const Case& c : {Case{20, 40, true}, Case{std::size_t{64} << 10, 8, true}, Case{std::size_t{64} << 10, 300, false}}) {
        const X509 shared = largemsg::certificate("CA", largemsg::serialBytes(9), std::string(c.subjectBytes, 'S'));
        std::vector<Bytes> signers;
        for (std::uint32_t i = 0; i < c.signers; ++i)
            signers.push_back(largemsg::signerInfo(shared.issuer(), shared.serial(), i));
        const Bytes cms = largemsg::signedData(signers, {shared.data()});
        SCOPED_TRACE(std::to_string(c.signers) + " signers, subject of " + std::to_string(c.subjectBytes) + " bytes");
        if (!c.answered) {
            EXPECT_THROW(conv::cmsSignToJson(cms, "hex", false), ParseCmsContainerError);
            continue;
        }
        const json answer = conv::cmsSignToJson(cms, "hex", false);
        ASSERT_EQ(answer.at("signerInfos").size(), c.signers);
        for (const json& signer : answer.at("signerInfos"))
            EXPECT_EQ(signer.at("x509"), conv::bytes_to_hex(shared.data()));
    }
}

} // namespace
