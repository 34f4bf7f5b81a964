#include <gtest/gtest.h>

#include <stdexcept>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"

namespace {

TEST(Der, EncodesIntegers)
{
    // X.690 8.3: two's complement, minimal octets
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "02 01 00"},           {127, "02 01 7F"},    {128, "02 02 00 80"},
        {255, "02 02 00 FF"},      {256, "02 02 01 00"}, {65537, "02 03 01 00 01"},
        {UINT64_MAX, "02 09 00 FF FF FF FF FF FF FF FF"},
    };
    for (const auto& [value, der] : cases) EXPECT_EQ(hexText(der::encode(value)), der) << value;
    EXPECT_EQ(hexText(der::encodeBinaryInt(hexBytes("00 00 01"))), "02 03 00 00 01");
}

TEST(Der, EncodesSimpleTypes)
{
    EXPECT_EQ(hexText(der::encode()), "05 00");
    EXPECT_EQ(hexText(der::encode(der::Boolean{true})), "01 01 FF");
    EXPECT_EQ(hexText(der::encode(der::Boolean{false})), "01 01 00");
    EXPECT_EQ(hexText(der::encode(std::string_view("ABC"))), "0C 03 41 42 43");
    EXPECT_EQ(hexText(der::encode("ABC")), "0C 03 41 42 43");
    EXPECT_EQ(hexText(der::encodeString(0x13, "RU")), "13 02 52 55");
    EXPECT_EQ(hexText(der::encode(hexBytes("AA BB"))), "04 02 AA BB");
    EXPECT_EQ(hexText(der::encode(hexBytes("AA BB"), 0)), "03 03 00 AA BB");
    EXPECT_EQ(hexText(der::encode(hexBytes("A1"), 3)), "03 02 03 A1");  // unused bits kept as given
    EXPECT_THROW(der::encode(hexBytes("AA"), 8), std::invalid_argument);
    EXPECT_EQ(hexText(der::encodeExplicit(hexBytes("30 03 02 01 05"))), "A0 03 02 01 05");
    EXPECT_EQ(hexText(der::encodeImplicit(hexBytes("04 02 AA BB"))), "80 02 AA BB");
    EXPECT_TRUE(der::encodeExplicit({}).empty());
    EXPECT_TRUE(der::encodeImplicit({}).empty());
}

TEST(Der, EncodesSequencesAndOrderedSets)
{
    EXPECT_EQ(hexText(der::encode(der::ItemList{hexBytes("04 01 02"), hexBytes("04 01 01")})),
              "30 06 04 01 02 04 01 01");
    // SET: byte-wise order, a proper prefix first, duplicates once
    const der::ItemSet set{hexBytes("04 01 02"), hexBytes("04 01 01"), hexBytes("04 01 02"), hexBytes("04")};
    EXPECT_EQ(hexText(der::encode(set)), "31 07 04 04 01 01 04 01 02");
    EXPECT_EQ(hexText(der::encode(der::ItemList{})), "30 00");
}

TEST(Der, ReadsBitStrings)
{
    EXPECT_EQ(hexText(der::getBitString(hexBytes("03 03 00 AA BB"))), "AA BB");
    EXPECT_EQ(hexText(der::getBitString(hexBytes("03 02 05 A0"))), "A0");
    EXPECT_TRUE(der::getBitString(hexBytes("03 01 00")).empty());
    for (const char* bad : {"03 00", "03 01 02", "03 02 08 A0", "04 02 00 AA", "03 03 00 AA"})
        EXPECT_THROW(der::getBitString(hexBytes(bad)), Asn1DecodingError) << bad;
}

TEST(Der, ReadsTaggedContent)
{
    EXPECT_EQ(hexText(der::getBinaryInt(hexBytes("02 02 00 80"))), "00 80");
    EXPECT_EQ(hexText(der::getOctetString(hexBytes("04 02 AA BB 99"))), "AA BB");
    EXPECT_THROW(der::getBinaryInt(hexBytes("04 01 00")), Asn1DecodingError);
    EXPECT_THROW(der::getOctetString(hexBytes("02 01 00")), Asn1DecodingError);
    EXPECT_THROW(der::getOctetString({}), Asn1DecodingError);
}

TEST(Der, SplitsSequencesAndSets)
{
    EXPECT_TRUE(der::getSequense(hexBytes("30 00"), true).empty());
    EXPECT_THROW(der::getSequense(hexBytes("30 00"), false), Asn1DecodingError);
    EXPECT_THROW(der::getSet(hexBytes("31 00")), Asn1DecodingError);
    EXPECT_THROW(der::getSequense(hexBytes("31 03 02 01 05")), Asn1DecodingError);

    const der::ItemList items = der::getSequense(hexBytes("30 08 02 01 05 30 03 01 01 FF"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(hexText(items[0]), "02 01 05");
    EXPECT_EQ(hexText(items[1]), "30 03 01 01 FF");

    const der::ItemSet set = der::getSet(hexBytes("31 06 04 01 02 04 01 01"));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(hexText(*set.begin()), "04 01 01");
    EXPECT_EQ(hexText(*set.rbegin()), "04 01 02");
}

TEST(Der, ReadVectorRefusesHostileContent)
{
    // an element whose length runs past the content, a lone byte at the end, five length octets
    for (const char* bad : {"30 04 02 05 01 02", "30 04 02 01 05 02", "30 07 02 85 00 00 00 00 01"})
        EXPECT_THROW(der::getSequense(hexBytes(bad)), Asn1DecodingError) << bad;
    // a long-form length inside the content moves past exactly the bytes it occupied
    const der::ItemList items = der::readVector(hexBytes("04 81 01 AA 05 00"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(hexText(items[0]), "04 01 AA");
    EXPECT_EQ(hexText(items[1]), "05 00");
    EXPECT_THROW(der::readVector({}), Asn1DecodingError);
    EXPECT_TRUE(der::readVector({}, true).empty());
}

TEST(Der, ParsesStringsToUtf8)
{
    EXPECT_EQ(der::parseString(hexBytes("1E 04 04 1F 04 40")), "\xD0\x9F\xD1\x80");
    EXPECT_EQ(der::parseString(hexBytes("1E 05 00 41 00 42 00")), "AB");  // odd last byte ignored
    EXPECT_EQ(der::parseString(hexBytes("0C 03 41 42 43")), "ABC");
    EXPECT_EQ(der::parseString(hexBytes("13 01 E0")), "\xD0\xB0");       // Windows-1251 letter
    EXPECT_EQ(der::parseString(hexBytes("0C 04 D0 9F D1 80")), "\xD0\x9F\xD1\x80");
    EXPECT_EQ(der::parseString(hexBytes("04 00")), "");
}

TEST(Der, ConvertsIntegers)
{
    EXPECT_EQ(hexText(conv::int_to_binary(0)), "00");
    EXPECT_EQ(hexText(conv::int_to_binary(256)), "01 00");
    EXPECT_EQ(hexText(conv::int_to_binary(UINT64_MAX)), "FF FF FF FF FF FF FF FF");
    EXPECT_EQ(conv::binary_to_int(hexBytes("01 00")), 256u);
    EXPECT_EQ(conv::binary_to_int({}), 0u);
    EXPECT_EQ(conv::binary_to_int(hexBytes("01 02 03 04 05 06 07 08 09")), 0x0102030405060708u);
    EXPECT_EQ(hexText(conv::bool_to_binary(true)), "FF");
    EXPECT_EQ(hexText(conv::bool_to_binary(false)), "00");
    EXPECT_EQ(hexText(deleteLeadingZeros(hexBytes("00 00"))), "00");
    EXPECT_EQ(hexText(deleteLeadingZeros(hexBytes("00 00 01 00"))), "01 00");
    EXPECT_TRUE(deleteLeadingZeros({}).empty());
}

}  // namespace
