#include <gtest/gtest.h>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Tlv.h"
#include "pki/testing/HexBytes.h"

namespace {

struct ParseCase {
    const char* input;
    int tag;
    const char* value;
    const char* rebuilt;
};

TEST(Tlv, ParsesItemsFromTheFront)
{
    const ParseCase cases[] = {
        {"30 00", 0x30, "", "30 00"},
        {"04 80 01 02", 0x04, "", "04 00"},  // indefinite-length marker reads as empty
        {"04 81 02 AA BB CC", 0x04, "AA BB", "04 02 AA BB"},
        {"1F 01 55", 0x1F, "55", "1F 01 55"},  // high-tag-number start byte is a whole tag
        {"04 84 00 00 00 01 77", 0x04, "77", "04 01 77"},
        {"02 01 05 FF FF", 0x02, "05", "02 01 05"},
    };
    for (const auto& c : cases) {
        const Tlv tlv(hexBytes(c.input));
        EXPECT_EQ(tlv.tag(), c.tag) << c.input;
        EXPECT_EQ(hexText(tlv.value()), c.value) << c.input;
        EXPECT_EQ(hexText(tlv.data()), c.rebuilt) << c.input;
    }
}

TEST(Tlv, RefusesTruncatedAndOverlongItems)
{
    const char* bad[] = {
        "",           "04",          "04 85 00 00 00 00 01", "04 03 AA", "04 FF",
        "04 82 01",   "04 84 FF FF FF FF 00",                 "30 81",    "04 82 01 00 AA",
    };
    for (const char* input : bad) EXPECT_THROW(Tlv{hexBytes(input)}, Asn1DecodingError) << input;
}

TEST(Tlv, WritesShortestLengthOctets)
{
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "00"},          {127, "7F"},          {128, "81 80"},          {255, "81 FF"},
        {256, "82 01 00"}, {65535, "82 FF FF"}, {65536, "83 01 00 00"}, {16777216, "84 01 00 00 00"},
    };
    for (const auto& [size, octets] : cases) {
        const Tlv tlv(0x04, ByteVector(size, 0xAB));
        EXPECT_EQ(hexText(tlv.dataLength()), octets) << size;
        const ByteVector encoded = tlv.data();
        EXPECT_EQ(Tlv(encoded).value().size(), size);  // round trip
    }
}

TEST(Tlv, FindTagValueWalksSimpleItems)
{
    const ByteVector fci = hexBytes("62 07 82 01 01 83 02 3F 00");
    EXPECT_EQ(hexText(findTagValue(0x83, fci, 2)), "3F 00");
    EXPECT_EQ(hexText(findTagValue(0x82, fci, 2)), "01");
    EXPECT_TRUE(findTagValue(0x84, fci, 2).empty());
    EXPECT_TRUE(findTagValue(0x83, hexBytes("82 01 01 83 00"), 0).empty());
    // a length byte with the top bit set is a plain count
    const ByteVector longItem = [] {
        ByteVector d = {0x81, 0x80};
        d.resize(2 + 0x80, 0x11);
        d.push_back(0x83);
        d.push_back(0x01);
        d.push_back(0x22);
        return d;
    }();
    EXPECT_EQ(hexText(findTagValue(0x83, longItem, 0)), "22");
}

TEST(Tlv, FindTagValueStaysInsideAndEnds)
{
    // a value that would run past the end, a length byte beyond the end, and 256 bytes of
    // zero-length items that bring the walk back to its start
    EXPECT_TRUE(findTagValue(0x83, hexBytes("83 05 01 02"), 0).empty());
    EXPECT_TRUE(findTagValue(0x83, hexBytes("82 01 01 83"), 0).empty());
    EXPECT_TRUE(findTagValue(0x83, ByteVector(256, 0x00), 0).empty());
    ByteVector ring(256, 0x00);
    for (std::size_t i = 0; i < ring.size(); i += 2) ring[i] = 0x01;
    EXPECT_TRUE(findTagValue(0x83, ring, 0).empty());
    EXPECT_TRUE(findTagValue(0x83, {}, 0).empty());
    EXPECT_TRUE(findTagValue(0x83, hexBytes("83 01 AA"), 200).empty());
}

}  // namespace

namespace {

TEST(Asn1DecodingErrorText, FollowsTheLanguageAtEachCall)
{
    const Asn1DecodingError error;
    asn1::localization().setLanguage(Language::EN);
    EXPECT_STREQ(error.what(), "Error parsing ASN.1 data");
    asn1::localization().setLanguage(Language::RU);
    // Windows-1251 "Ошибка расшифровки ASN.1 данных"
    EXPECT_STREQ(error.what(), "\xce\xf8\xe8\xe1\xea\xe0 \xf0\xe0\xf1\xf8\xe8\xf4\xf0\xee\xe2\xea\xe8 ASN.1 \xe4\xe0\xed\xed\xfb\xf5");
}

}  // namespace
