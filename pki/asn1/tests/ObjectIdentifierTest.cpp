#include <gtest/gtest.h>

#include <map>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"

namespace {

TEST(ObjectIdentifier, EncodesPublishedIdentifiers)
{
    // X.690 8.19 example 2.999.3 -> 88 37 03; RFC 4491 id-GostR3410-2001; RFC 8017 rsaEncryption.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.643.2.2.19", "06 06 2A 85 03 02 02 13"},
        {"2.999", "06 02 88 37"},
        {"2.999.3", "06 03 88 37 03"},
        {"1.2.840.113549", "06 06 2A 86 48 86 F7 0D"},
        {"1.2.840.113549.1.1.1", "06 09 2A 86 48 86 F7 0D 01 01 01"},
        {"0.0", "06 01 00"},
        {"1.39", "06 01 4F"},
        {"1..2.3.", "06 02 2A 03"},
        {" 1. 2 .3x", "06 02 2A 03"},
        {"1.2.-1", "06 06 2A 8F FF FF FF 7F"},  // negative arcs wrap to 32 bits
        {"1.2.03", "06 02 2A 03"},
    };
    for (const auto& [text, der] : cases) {
        EXPECT_EQ(hexText(der::encode(ObjectIdentifier(text))), der) << text;
    }
    EXPECT_TRUE(der::encode(ObjectIdentifier()).empty());
}

TEST(ObjectIdentifier, RefusesTextsThatCannotBeEncoded)
{
    const char* bad[] = {"1", "3.1", "1.40", "0.40", "a.b", "1.2.x", "1.2.4294967296", "2.4294967216", ".", "1.2.99999999999", "2.-1", "1.2.4294967295"};
    for (const char* text : bad) EXPECT_THROW(der::encode(ObjectIdentifier(text)), Asn1DecodingError) << text;
}

TEST(ObjectIdentifier, EncodesManyArcs)
{
    std::string text = "1.2";
    for (int i = 0; i < 300; ++i) text += ".7";
    const ByteVector der = der::encode(ObjectIdentifier(text));
    EXPECT_EQ(der::getObjectIdentifier(der).toString(), text);
}

TEST(ObjectIdentifier, DecodesContent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"06 00", "0.0"},       {"06 01 27", "0.39"},  {"06 01 28", "1.0"},
        {"06 01 78", "2.40"},   {"06 02 88 37", "2.999"},
        {"06 06 2A 85 03 02 02 13", "1.2.643.2.2.19"},
        {"06 06 2A 8F FF FF FF 7F", "1.2.4294967295"},
        {"06 03 2A 80 05", "1.2.5"},  // redundant leading group still reads
    };
    for (const auto& [der, text] : cases) EXPECT_EQ(der::getObjectIdentifier(hexBytes(der)).toString(), text) << der;
}

TEST(ObjectIdentifier, RefusesMalformedItems)
{
    const char* bad[] = {
        "04 01 2A",                // another tag
        "06 02 2A 85",             // unfinished last arc
        "06 01 80",                // unfinished first arc
        "06 06 2A 90 80 80 80 00", // arc of 2^32: does not fit 32 bits
        "06 07 2A FF FF FF FF FF 7F",
        "06 03 2A",                // truncated
    };
    for (const char* der : bad) EXPECT_THROW(der::getObjectIdentifier(hexBytes(der)), Asn1DecodingError) << der;
}

TEST(ObjectIdentifier, ComparesTextsAndOrdersDescending)
{
    EXPECT_NE(ObjectIdentifier("1.2.3"), ObjectIdentifier("1.2.03"));
    EXPECT_EQ(ObjectIdentifier("1.2.3"), ObjectIdentifier(std::string("1.2.3")));
    EXPECT_TRUE(ObjectIdentifier().empty());
    std::map<ObjectIdentifier, int> attributes{
        {ObjectIdentifier("1.2.840.113549.1.9.16.2.47"), 0},
        {ObjectIdentifier("1.2.840.113549.1.9.4"), 0},
        {ObjectIdentifier("1.2.840.113549.1.9.5"), 0},
    };
    std::vector<std::string> order;
    for (const auto& entry : attributes) order.push_back(entry.first.toString());
    EXPECT_EQ(order, (std::vector<std::string>{"1.2.840.113549.1.9.5", "1.2.840.113549.1.9.4",
                                               "1.2.840.113549.1.9.16.2.47"}));
    EXPECT_FALSE(ObjectIdentifier("1.2") < ObjectIdentifier("1.2.3"));
    EXPECT_TRUE(ObjectIdentifier("1.2.3") < ObjectIdentifier("1.2"));
}

}  // namespace
