#include <string>

#include <gtest/gtest.h>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs7Enveloped.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/X509Errors.h"

namespace {

RecipientInfo recipient(std::uint8_t fill)
{
    const EncryptionInfo info{ByteVector(32, fill), ByteVector(4, fill), ObjectIdentifier("1.2.643.7.1.2.5.1.1"),
                              ByteVector(8, fill)};
    SubjectKeyInfo key;
    key.algorithm = GOST_R_3410_2012_256;
    key.paramSet = "1.2.643.2.2.35.1";
    key.digestParamSet = "1.2.643.7.1.1.2.2";
    key.key = PublicKey(ByteVector(64, fill));
    return RecipientInfo(ByteVector{0x01, fill}, hexBytes("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41"), info, key);
}

Pkcs7Enveloped message(const ByteVector& content)
{
    return Pkcs7Enveloped(content, GOST_28147, ByteVector(8, 0x5C), ObjectIdentifier("1.2.643.2.2.31.1"),
                          {recipient(0xB2), recipient(0xA1)});
}

// The EnvelopedData elements of an encoded ContentInfo.
der::ItemList envelopedData(const ByteVector& contentInfo)
{
    return der::getSequense(Tlv(der::getSequense(contentInfo).at(1)).value());
}

TEST(Pkcs7EnvelopedTest, RoundTripKeepsEveryFieldAndByte)
{
    const Pkcs7Enveloped original = message(ByteVector{1, 2, 3, 4, 5});
    const ByteVector der = original.derEncoding();
    const Pkcs7Enveloped parsed(der);
    EXPECT_EQ(parsed.derEncoding(), der);
    EXPECT_EQ(parsed.encryptedContent(), original.encryptedContent());
    EXPECT_EQ(parsed.algorithmId(), GOST_28147);
    EXPECT_EQ(parsed.ukm(), ByteVector(8, 0x5C));
    EXPECT_EQ(parsed.algorithmParamsOid().toString(), "1.2.643.2.2.31.1");
    ASSERT_EQ(parsed.recipientInfos().size(), 2u);
    const RecipientInfo first = parsed.recipientInfos()[0];
    EXPECT_EQ(first.serial(), (ByteVector{0x01, 0xA1})) << "the SET puts the recipients in byte order";
    EXPECT_EQ(first.issuer(), recipient(0xA1).issuer());
    EXPECT_EQ(first.encryptionInfo(), recipient(0xA1).encryptionInfo());
    EXPECT_EQ(first.keyInfo().key, recipient(0xA1).keyInfo().key);
    EXPECT_EQ(first.keyInfo().paramSet, "1.2.643.2.2.35.1");
    EXPECT_EQ(first.keyInfo().digestParamSet, "1.2.643.7.1.1.2.2");
    EXPECT_EQ(first.derEncoding(), recipient(0xA1).derEncoding());
    EXPECT_NE(first.encryptionInfo().encryptionParamSet.toString(), parsed.algorithmParamsOid().toString())
        << "the two parameter sets stay apart";
}

TEST(Pkcs7EnvelopedTest, CurveAloneAndTheEphemeralKeyIdentifierAreKept)
{
    // Keys on the TC26 curves name their curve without a digest set; the ephemeral key's own
    // identifier may say more than the key-encryption algorithm and is written back as it came.
    SubjectKeyInfo curveOnly = recipient(1).keyInfo();
    curveOnly.paramSet = "1.2.643.7.1.2.1.1.1";
    curveOnly.digestParamSet.clear();
    const RecipientInfo tc26(recipient(1).serial(), recipient(1).issuer(), recipient(1).encryptionInfo(), curveOnly);
    der::ItemList elements = der::getSequense(recipient(1).derEncoding());
    elements[2] = der::getSequense(tc26.derEncoding()).at(2);
    EXPECT_EQ(hexText(elements[2]), "30 17 06 08 2A 85 03 07 01 01 01 01 30 0B 06 09 2A 85 03 07 01 02 01 01 01");
    const ByteVector mixed = der::encode(elements);

    const RecipientInfo parsed(mixed);
    EXPECT_EQ(parsed.keyInfo().paramSet, "1.2.643.7.1.2.1.1.1");
    EXPECT_EQ(parsed.keyInfo().digestParamSet, "");
    EXPECT_EQ(parsed.keyInfo().key, recipient(1).keyInfo().key);
    EXPECT_EQ(parsed.derEncoding(), mixed);
    EXPECT_EQ(RecipientInfo(tc26.derEncoding()).derEncoding(), tc26.derEncoding());
}

TEST(Pkcs7EnvelopedTest, EmptyContentIsLeftOut)
{
    const ByteVector der = message({}).derEncoding();
    EXPECT_EQ(der::getSequense(envelopedData(der).at(2)).size(), 2u);
    EXPECT_TRUE(Pkcs7Enveloped(der).encryptedContent().empty());
    EXPECT_EQ(der::getSequense(envelopedData(message({7}).derEncoding()).at(2)).at(2), hexBytes("80 01 07"));
}

TEST(Pkcs7EnvelopedTest, OriginatorInfoIsSkippedOnlyWhenThere)
{
    const der::ItemList elements = envelopedData(message({9}).derEncoding());
    const ByteVector version2 = hexBytes("02 01 02");
    const Pkcs7Enveloped withOriginator(der::encode(der::ItemList{version2, hexBytes("A0 00"), elements[1], elements[2]}));
    EXPECT_EQ(withOriginator.recipientInfos().size(), 2u);
    EXPECT_EQ(withOriginator.encryptedContent(), ByteVector{9});
    EXPECT_THROW(Pkcs7Enveloped(der::encode(der::ItemList{version2, elements[1], elements[2], elements[2]})),
                 Asn1DecodingError);
    EXPECT_THROW(Pkcs7Enveloped(der::encode(der::ItemList{version2, elements[1], elements[2]})), ParseCmsContainerError)
        << "three elements leave no room for the originator";
    EXPECT_THROW(Pkcs7Enveloped(der::encode(der::ItemList{elements[0], elements[1]})), ParseCmsContainerError);
    EXPECT_THROW(Pkcs7Enveloped(der::encode(der::ItemList{elements[0], elements[1], hexBytes("30 03 06 01 00")})),
                 ParseCmsContainerError)
        << "short EncryptedContentInfo";
    EXPECT_THROW(Pkcs7Enveloped(der::encode(der::ItemList{elements[0], hexBytes("31 00"), elements[2]})),
                 Asn1DecodingError);

    const ByteVector otherCipher = der::encode(der::ItemList{
        der::encode(pkcs9::oid::DATA), der::encode(der::ItemList{der::encode(ObjectIdentifier("1.2.840.113549.3.7"))})});
    EXPECT_THROW(Pkcs7Enveloped(der::encode(der::ItemList{elements[0], elements[1], otherCipher})), UnsupportedAlgorithm);
}

TEST(Pkcs7EnvelopedTest, MalformedRecipientsAreRefused)
{
    const der::ItemList good = der::getSequense(recipient(1).derEncoding());
    const auto replaced = [&](std::size_t index, const ByteVector& item) {
        der::ItemList items = good;
        items[index] = item;
        return der::encode(items);
    };
    const auto transport = [&](const char* hex) { return replaced(3, der::encode(hexBytes(hex))); };
    const auto caseText = [](const ByteVector& der) {
        try {
            RecipientInfo{der};
        } catch (const ParseCmsContainerError& error) {
            return std::string(error.what());
        } catch (const Asn1DecodingError&) {
            return std::string("asn1");
        } catch (...) {
            return std::string("other");
        }
        return std::string("parsed");
    };
    const auto text = [](const char* key) {
        return std::string(pkcs::localization().message("PKCS-000002", pkcs::localization().message(key)));
    };

    EXPECT_EQ(caseText(der::encode(der::ItemList{good[0], good[1], good[2]})), text("PKCS-003002"));
    EXPECT_EQ(caseText(replaced(0, hexBytes("02 01 02"))), text("PKCS-003002")) << "subjectKeyIdentifier version";
    EXPECT_EQ(caseText(replaced(1, hexBytes("30 02 30 00"))), text("PKCS-003001"));
    EXPECT_EQ(caseText(transport("30 03 30 01 00")), "asn1") << "short key transport";
    EXPECT_EQ(caseText(transport("30 08 30 03 04 01 00 A0 01 00")), "asn1") << "short encrypted key";
    EXPECT_EQ(caseText(transport("30 0D 30 06 04 01 00 04 01 00 A0 03 06 01 00")), "asn1") << "short parameters";
    EXPECT_EQ(caseText(transport("30 11 30 09 04 01 00 A0 01 00 04 01 00 A0 00 A0 00 04 00")), "asn1") << "mask key";
    EXPECT_EQ(caseText(replaced(2, hexBytes("30 04 06 02 2A 03"))), "other") << "unknown key algorithm";
    EXPECT_EQ(caseText(recipient(1).derEncoding()), "parsed");
}

}  // namespace
