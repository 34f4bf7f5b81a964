// Signed attributes from the caller's texts, the attribute sets of items and the CMS assembly.
#include "pki/asn1/Der.h"
#include "pki/cms/CmsErrors.h"
#include "provider/engines/DigestStd.h"
#include "provider/signing/CmsSigning.h"
#include "provider/testing/StubKeyStore.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

// The default OID brings no rule of its own into play, so tag and text alone decide the outcome.
// Refusals passes the PKCS #9 content-type and message-digest OIDs instead, to reach the refusal
// by OID.
pkcs9::Attributes parsed(std::uint8_t tag, const std::string& value, const std::string& oid = "1.2.3.4")
{
    return parseSignedAttributes({Pkcs9Attribute{oid, tag, value}});
}

// A detached CMS with one signer (the signature value is not checked here).
Pkcs7 detachedCms()
{
    // The parentheses in ByteVector(64, 2) matter: they give 64 bytes of value 2, where braces
    // would give two bytes. No content is handed to the CMS, which is what makes it detached.
    const SignerInfo signer(ByteVector{1}, ByteVector(64, 2), pkcs9::Attributes(), GOST_R_3410_2001, GOST_R_3411_1994,
                            X509(), pkcs7::STANDARD);
    return Pkcs7({signer}, pkcs7::STANDARD);
}

ByteVector only(const pkcs9::Attributes& attributes, const std::string& oid = "1.2.3.4")
{
    return attributes.getSingleValue(ObjectIdentifier(oid));
}

TEST(ParseSignedAttributes, ValuesByTag)
{
    // Tag 1 takes TRUE despite the blanks around it, and another word such as yes encodes false.
    // DER integers are signed, so 128 needs a leading zero octet (00 80). In the OID the first two
    // arcs join as 1*40+2 = 0x2A, and 840 = 6*128+72 becomes 86 48. For times the text picks the
    // type: 12 digits give UTCTime (0x17) and 14 digits GeneralizedTime (0x18), although the
    // caller's tags are 24 and 23.
    const struct {
        std::uint8_t tag;
        std::string value;
        ByteVector der;
    } cases[] = {
        {1, " TRUE ", {0x01, 0x01, 0xFF}},
        {1, "yes", {0x01, 0x01, 0x00}},
        {2, "0", {0x02, 0x01, 0x00}},
        {2, "128", {0x02, 0x02, 0x00, 0x80}},
        {2, "18446744073709551615", {0x02, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4, "0aFF", {0x04, 0x02, 0x0A, 0xFF}},
        {5, "ignored", {0x05, 0x00}},
        {6, "1.2.840.113549", {0x06, 0x06, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}},
        {12, "Ж", {0x0C, 0x02, 0xD0, 0x96}},
        {19, "AB", {0x13, 0x02, 'A', 'B'}},
        {22, "a@b", {0x16, 0x03, 'a', '@', 'b'}},
        {26, "v", {0x1A, 0x01, 'v'}},
        {24, "200101120000Z", {0x17, 0x0D, '2', '0', '0', '1', '0', '1', '1', '2', '0', '0', '0', '0', 'Z'}},
        {23, "20200101120000Z",
         {0x18, 0x0F, '2', '0', '2', '0', '0', '1', '0', '1', '1', '2', '0', '0', '0', '0', 'Z'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(only(parsed(c.tag, c.value)), c.der) << int(c.tag) << " " << c.value;
}

TEST(ParseSignedAttributes, Refusals)
{
    // The text stays the same throughout, so only the tag varies between these refusals.
    for (std::uint8_t tag : {0, 3, 7, 11, 13, 17, 25, 27, 30, 255})
        EXPECT_THROW(parsed(tag, "1"), IncorrectPKCS9Attribute) << int(tag);
    // A single hex digit is also malformed as an octet string, yet the expected error is the one
    // for the attribute: the OID is judged before the text is decoded.
    EXPECT_THROW(parsed(4, "1", "1.2.840.113549.1.9.3"), IncorrectPKCS9Attribute);
    EXPECT_THROW(parsed(4, "01", "1.2.840.113549.1.9.4"), IncorrectPKCS9Attribute);
    // Numbers are decimal digits only: a sign, blanks or a tail would be read as another number.
    for (const char* text : {"-1", " 1", "1 ", "1x", "", "+1"})
        EXPECT_THROW(parsed(2, text), std::invalid_argument) << text;
    // This is 2^64, one above the largest number that ValuesByTag accepts.
    EXPECT_THROW(parsed(2, "18446744073709551616"), std::out_of_range);
    EXPECT_THROW(parsed(4, "ABC"), std::invalid_argument);
    // Ten digits stop at the minutes; the accepted short form has twelve, with seconds.
    EXPECT_THROW(parsed(23, "2001011200Z"), std::invalid_argument);
}

TEST(ParseSignedAttributes, SameOidCollects)
{
    // Values under one OID form a set: a and b stay two values, while a given twice counts once.
    const auto two = parseSignedAttributes({{"1.2.3", 19, "a"}, {"1.2.3", 19, "b"}});
    EXPECT_EQ(two.getValues(ObjectIdentifier("1.2.3")).size(), 2u);
    const auto one = parseSignedAttributes({{"1.2.3", 19, "a"}, {"1.2.3", 19, "a"}});
    EXPECT_EQ(one.getValues(ObjectIdentifier("1.2.3")).size(), 1u);
}

class SignedAttributes : public ::testing::Test
{
  protected:
    // GoogleTest builds a new fixture for each test, so keys, counters and cached state in the
    // store do not carry over.
    std::shared_ptr<StubKeyStore> store = std::make_shared<StubKeyStore>();
    DigestStd digest;
};

TEST_F(SignedAttributes, DigestByModeOrGivenDigest)
{
    DataForSign hashed;
    hashed.dataForSign = {1, 2, 3};
    DataForSign ready;
    ready.dataForSign = ByteVector(32, 9);
    ready.computeDigest = false;
    // Both modes are run because the flag selects the byte order and the parameter set together;
    // the expected hash is computed here directly. The ready item's 32 bytes must come through
    // unchanged in either mode.
    for (bool pelmo : {false, true}) {
        const auto sets = generateSignedAttributes(store, {hashed, ready}, X509(), GOST_R_3411_1994, {}, pelmo);
        ASSERT_EQ(sets.size(), 2u);
        const ByteVector expected = digest.digest(hashed.dataForSign, GOST_R_3411_1994, pelmo ? ENDIAN_1 : ENDIAN_0,
                                                  gost3411::paramSet(pelmo));
        EXPECT_EQ(der::getOctetString(sets[0].getSingleValue(pkcs9::oid::MESSAGE_DIGEST)), expected) << pelmo;
        EXPECT_EQ(der::getOctetString(sets[1].getSingleValue(pkcs9::oid::MESSAGE_DIGEST)), ready.dataForSign);
        // No certificate: no signing-certificate attribute even when asked.
        EXPECT_FALSE(sets[0].contains(pkcs9::oid::SIGNING_CERTIFICATE_V2));
    }
    // RSA keys hash with the item's own algorithm.
    hashed.rsaHashAlgorithm = SHA256;
    // The argument says SHA1 and the item SHA256, so a match with the SHA256 digest shows that the
    // item's choice wins.
    const auto rsa = generateSignedAttributes(store, {hashed}, X509(), SHA1, {}, false);
    EXPECT_EQ(der::getOctetString(rsa[0].getSingleValue(pkcs9::oid::MESSAGE_DIGEST)),
              digest.digest(hashed.dataForSign, SHA256, ENDIAN_0, ""));
}

TEST_F(SignedAttributes, CallerAttributesWinOverGeneratedOnes)
{
    DataForSign data;
    data.dataForSign = {1};
    data.addSigningTime = true;
    data.addContentIdentifier = true;
    data.attributes = {{"1.2.840.113549.1.9.5", 23, "20200101120000Z"}};
    // Signing time is both requested and supplied, and the supplied 2020 value must be the one
    // read back. The content identifier is only requested, so it is generated, and it must begin
    // with the 0xAB passed in this call.
    const auto set = generateSignedAttributes(store, {data}, X509(), GOST_R_3411_1994, {0xAB}, false).at(0);
    EXPECT_EQ(set.getSingleValue(pkcs9::oid::SIGNING_TIME), Asn1Time(std::string_view("20200101120000Z")).derEncoding());
    const ByteVector identifier = der::getOctetString(set.getSingleValue(pkcs9::oid::CONTENT_IDENTIFIER));
    EXPECT_EQ(identifier.at(0), 0xAB);
}

TEST_F(SignedAttributes, AttachedItemMustMatchTheCmsItJoins)
{
    const Pkcs7 detached = detachedCms();
    DataForSign data;
    data.dataForSign = {1};
    data.attached = true;
    data.cmsSign = detached.derEncoding(false);
    // The item claims attached content while the CMS it joins has none. Clearing that one flag
    // makes the same call pass.
    EXPECT_THROW(generateSignedAttributes(store, {data}, X509(), GOST_R_3411_1994, {}, false), std::invalid_argument);
    data.attached = false;
    EXPECT_NO_THROW(generateSignedAttributes(store, {data}, X509(), GOST_R_3411_1994, {}, false));
}

TEST(FormCms, ItemsAndSignaturesPairUp)
{
    const Pkcs7 signature = detachedCms();
    DataForSign ready;
    ready.dataForSign = {5, 5};
    ready.attached = true;
    ready.computeDigest = false;
    DataForSign attached = ready;
    attached.computeDigest = true;
    // The signatures set the number of results: two signatures with three items give two, paired
    // by index, and the third item goes unused. The reverse, three signatures for two items, runs
    // out of items and must throw.
    const auto out = formCms({signature, signature}, {ready, attached, ready}, false);
    ASSERT_EQ(out.size(), 2u);
    // A ready digest is never embedded.
    EXPECT_TRUE(Pkcs7(out[0], pkcs7::STANDARD).content().empty());
    EXPECT_EQ(Pkcs7(out[1], pkcs7::STANDARD).content(), ready.dataForSign);
    EXPECT_THROW(formCms({signature, signature, signature}, {ready, ready}, false), std::out_of_range);
}

} // namespace
