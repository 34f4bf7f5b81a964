#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Asn1Time.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/testing/HexBytes.h"

namespace {

using pkcs9::Attributes;
namespace oid = pkcs9::oid;

const ByteVector DIGEST32(32, 0x5A);

ByteVector setContents(const ByteVector& setOf) { return Tlv(setOf).value(); }

TEST(Pkcs9AttributesTest, CommonAttributesSortByTheirCompleteEncodings)
{
    const Attributes attributes = pkcs9::generateSignedAttributes(DIGEST32, Attributes{}, true, pkcs9::EssCertIdV2{},
                                                                  ByteVector{}, der::ItemSet{});
    const der::ItemList items = der::readVector(setContents(attributes.derEncoding()));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(hexText(ByteVector(items[0].begin(), items[0].begin() + 2)), "30 18") << "contentType";
    EXPECT_EQ(hexText(ByteVector(items[1].begin(), items[1].begin() + 2)), "30 1C") << "signingTime (UTCTime)";
    EXPECT_EQ(hexText(ByteVector(items[2].begin(), items[2].begin() + 2)), "30 2F") << "messageDigest";
    EXPECT_EQ(items[0], hexBytes("30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01"));
    EXPECT_EQ(der::getOctetString(attributes.getSingleValue(oid::MESSAGE_DIGEST)), DIGEST32);
}

TEST(Pkcs9AttributesTest, LongAttributeSortsAfterShortOnes)
{
    Attributes attributes;
    attributes.insert(ObjectIdentifier("1.2.3"), der::encode(ByteVector(140, 0x01)));
    attributes.insert(ObjectIdentifier("1.2.4"), der::encode(ByteVector(3, 0xFF)));
    const der::ItemList items = der::readVector(setContents(attributes.derEncoding()));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0][1], 0x0B);
    EXPECT_EQ(hexText(ByteVector(items[1].begin(), items[1].begin() + 2)), "30 81");
}

// The system computes contentType and messageDigest itself: a page must not choose the digest the key signs.
TEST(Pkcs9AttributesTest, CallerSuppliedContentTypeOrDigestIsRefused)
{
    for (const ObjectIdentifier& reserved : {oid::CONTENT_TYPE, oid::MESSAGE_DIGEST}) {
        Attributes caller;
        caller.insert(reserved, der::encode(ByteVector(32, 0x11)));
        EXPECT_THROW(pkcs9::generateSignedAttributes(DIGEST32, caller, false, {}, {}, {}), IncorrectPKCS9Attribute)
            << reserved.toString();
    }
}

TEST(Pkcs9AttributesTest, OptionalAttributesFollowTheRequestAndKeepTheCallersOwn)
{
    Attributes caller;
    const ByteVector ownTime = Asn1Time(std::string_view("200101000000Z")).derEncoding();
    caller.insert(oid::SIGNING_TIME, ownTime);
    caller.insert(oid::CONTENT_REFERENCE, der::encode(ByteVector{0x01}));
    caller.insert(oid::CONTENT_IDENTIFIER, der::encode(ByteVector{0x02}));

    const der::ItemSet references{der::encode(der::ItemList{der::encode(ByteVector{0x0A})})};
    const pkcs9::EssCertIdV2 ess(SHA256, ByteVector(32, 0x33), {});
    const Attributes out = pkcs9::generateSignedAttributes(DIGEST32, caller, true, ess, ByteVector{0x09}, references);
    EXPECT_EQ(out.getValues(oid::SIGNING_TIME), der::ItemSet{ownTime}) << "no second signing time";
    EXPECT_EQ(out.getValues(oid::CONTENT_REFERENCE), references) << "given references replace the caller's";
    EXPECT_EQ(out.getValues(oid::CONTENT_IDENTIFIER), der::ItemSet{der::encode(ByteVector{0x02})});
    EXPECT_EQ(out.getSingleValue(oid::SIGNING_CERTIFICATE_V2), ess.derEncoding());

    const Attributes plain = pkcs9::generateSignedAttributes(DIGEST32, caller, false, pkcs9::EssCertIdV2{}, {}, {});
    EXPECT_FALSE(plain.contains(oid::SIGNING_CERTIFICATE_V2)) << "empty certificate hash adds nothing";
    EXPECT_EQ(plain.getValues(oid::CONTENT_REFERENCE), der::ItemSet{der::encode(ByteVector{0x01})});
}

TEST(Pkcs9AttributesTest, ParsesWhatItEncodesAndLaterDuplicatesWin)
{
    Attributes attributes;
    attributes.insert(oid::CONTENT_TYPE, der::encode(oid::DATA));
    attributes.insert(oid::CONTENT_TYPE, der::encode(ObjectIdentifier("1.2.3.4")));
    const Attributes parsed(setContents(attributes.derEncoding()));
    EXPECT_EQ(parsed.get(), attributes.get());
    EXPECT_THROW(parsed.getSingleValue(oid::CONTENT_TYPE), pkcs9::SingleValuedException);
    Attributes withEmptySet;
    withEmptySet.insert(oid::MESSAGE_DIGEST, der::ItemSet{});
    EXPECT_TRUE(withEmptySet.contains(oid::MESSAGE_DIGEST));
    EXPECT_THROW(withEmptySet.getSingleValue(oid::MESSAGE_DIGEST), pkcs9::NoAttribute);
    EXPECT_EQ(hexText(withEmptySet.derEncoding()), "31 0F 30 0D 06 09 2A 86 48 86 F7 0D 01 09 04 31 00");
    EXPECT_THROW(parsed.getSingleValue(oid::SIGNING_TIME), pkcs9::NoAttribute);
    EXPECT_TRUE(Attributes(ByteVector{}).empty());

    const ByteVector twice = hexBytes("30 0A 06 03 2A 03 04 31 03 02 01 01"
                                      "30 0A 06 03 2A 03 04 31 03 02 01 02");
    EXPECT_EQ(Attributes(twice).getSingleValue(ObjectIdentifier("1.2.3.4")), hexBytes("02 01 02"));
}

TEST(Pkcs9AttributesTest, MalformedAttributesAreRefused)
{
    struct Case {
        const char* name;
        const char* hex;
        bool incorrectAttribute;  // else an ASN.1 decoding error
    };
    const Case cases[] = {
        {"three elements", "30 0D 06 03 2A 03 04 31 03 02 01 01 02 01 00", true},
        {"one element", "30 05 06 03 2A 03 04", true},
        {"not a sequence", "31 0A 06 03 2A 03 04 31 03 02 01 01", false},
        {"values not a set", "30 0A 06 03 2A 03 04 30 03 02 01 01", false},
        {"empty value set", "30 07 06 03 2A 03 04 31 00", false},
        {"truncated", "30 0A 06 03 2A 03 04 31 03 02 01", false},
    };
    for (const Case& c : cases) {
        if (c.incorrectAttribute)
            EXPECT_THROW(Attributes(hexBytes(c.hex)), IncorrectPKCS9Attribute) << c.name;
        else
            EXPECT_THROW(Attributes(hexBytes(c.hex)), Asn1DecodingError) << c.name;
    }
}

TEST(Pkcs9AttributesTest, EssCertIdRoundTripAndLenientHashAlgorithm)
{
    const der::ItemList issuerSerial{hexBytes("30 04 A4 02 30 00"), hexBytes("02 01 07")};
    const pkcs9::EssCertIdV2 ess(GOST_R_3411_2012_256, ByteVector(32, 0x42), issuerSerial);
    const ByteVector der = ess.derEncoding();
    EXPECT_EQ(hexText(ByteVector(der.begin(), der.begin() + 18)),
              "30 3D 30 3B 30 39 30 0A 06 08 2A 85 03 07 01 01 02 02")
        << "hash algorithm without parameters";
    const pkcs9::EssCertIdV2 parsed(der);
    EXPECT_EQ(parsed.hashAlgorithm, GOST_R_3411_2012_256);
    EXPECT_EQ(parsed.certHash, ess.certHash);
    EXPECT_EQ(parsed.issuerSerial, issuerSerial);

    const pkcs9::EssCertIdV2 unknown(hexBytes("30 0E 30 0C 30 0A 30 04 06 02 2A 03 04 02 AB CD"));
    EXPECT_TRUE(unknown.hashAlgorithm.empty());
    EXPECT_EQ(unknown.certHash, hexBytes("AB CD"));
    EXPECT_TRUE(unknown.issuerSerial.empty());

    EXPECT_THROW(pkcs9::EssCertIdV2(hexBytes("30 0A 30 08 30 06 30 04 06 02 2A 03")), std::out_of_range);

    // DER leaves out the default hash algorithm, SHA-256: the hash then stands first
    const pkcs9::EssCertIdV2 defaulted(hexBytes("30 08 30 06 30 04 04 02 AB CD"));
    EXPECT_EQ(defaulted.hashAlgorithm, SHA256);
    EXPECT_EQ(defaulted.certHash, hexBytes("AB CD"));
    EXPECT_TRUE(defaulted.issuerSerial.empty());
    const pkcs9::EssCertIdV2 withIssuer(hexBytes("30 13 30 11 30 0F 04 02 AB CD 30 09 30 04 A4 02 30 00 02 01 07"));
    EXPECT_EQ(withIssuer.hashAlgorithm, SHA256);
    EXPECT_EQ(withIssuer.certHash, hexBytes("AB CD"));
    EXPECT_EQ(withIssuer.issuerSerial, issuerSerial);
    const ByteVector again = withIssuer.derEncoding();
    EXPECT_EQ(hexText(ByteVector(again.begin() + 6, again.begin() + 19)),
              "30 0B 06 09 60 86 48 01 65 03 04 02 01")
        << "written again with the hash algorithm, as for every other digest";
    EXPECT_THROW(pkcs9::EssCertIdV2(hexBytes("30 08 30 06 30 04 02 02 AB CD")), Asn1DecodingError)
        << "neither an algorithm nor a hash";
}

TEST(Pkcs9AttributesTest, ContentIdentifierIsPrefixTimeAndRandom)
{
    const ByteVector first = pkcs9::contentIdentifier(hexBytes("41 42 43"));
    const ByteVector second = pkcs9::contentIdentifier(hexBytes("41 42 43"));
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(hexText(ByteVector(first.begin(), first.begin() + 5)), "41 42 43 18 0F");
    for (std::size_t i = 5; i < 19; ++i) EXPECT_TRUE(std::isdigit(first[i])) << i;
    EXPECT_EQ(first[19], 'Z');
    EXPECT_NE(ByteVector(first.begin() + 20, first.end()), ByteVector(second.begin() + 20, second.end()));
    EXPECT_EQ(pkcs9::contentIdentifier({}).size(), 33u);
}

}  // namespace
