/*
 * Checks the token key record in both directions: made from separate values and written out with
 * data, and made from bytes or an XML description and read through its getters. The byte tests
 * share CODES, which ties one-byte token codes to parameter sets, and pin the layout: two bytes of
 * system id, eight of external id, one code, then the alias. Later tests cover the old XML form,
 * password bytes and the XML helper functions.
 */
#include "provider/keys/TokenKeyRecord.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/KeyXml.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <stdexcept>

namespace
{

// The codes do not follow the letters of the sets (B is 1, A is 2), so confusing a code with a
// position would show. Writing looks up the code by set, reading the set by code.
const ParamCodeMap CODES{{1, crypto_pro_param::B}, {2, crypto_pro_param::A}, {3, crypto_pro_param::C}};

TEST(TokenKeyRecord, WritesTheKeyInfoRecord)
{
    const TokenKeyRecord key("  Главный бухгалтер ", 0x1234, 1, GOST_R_3410_2001, crypto_pro_param::A, CODES,
                             5, "vuder5");
    EXPECT_EQ(key.alias(), "Главный бухгалтер");
    EXPECT_EQ(key.paramsCode(), 2);
    // 1234 is the system id, 0000000000000001 the external id and 02 the code of set A. The
    // trimmed alias has 17 characters but takes five bytes, so it is not stored as plain text.
    EXPECT_EQ(key.data(FORMAT_VERSION_1), hexBytes("12340000000000000001"
                                                   "02"
                                                   "C37F20E1B7"));
    // Version 2 adds one closing byte, the signature algorithm index; 00 is GOST R 34.10-2001, as
    // the MAC token test reads it back.
    EXPECT_EQ(key.data(FORMAT_VERSION_2), hexBytes("12340000000000000001"
                                                   "02"
                                                   "C37F20E1B7"
                                                   "00"));
    // A key-exchange set is coded as its signature set; a set the token has no code for is refused.
    EXPECT_EQ(TokenKeyRecord("k", 0, 0, GOST_R_3410_2001, crypto_pro_param::XchB, CODES, 0, "x").paramsCode(),
              3);
    EXPECT_THROW(TokenKeyRecord("k", 0, 0, GOST_R_3410_2001, crypto_pro_param::TEST, CODES, 0, "x"),
                 Gost3410ECParamsUnsupported);
    // Construction stands outside the expectation, so an RSA key can be made and the refusal has
    // to come from data.
    const TokenKeyRecord rsa("k", 0, 0, SHA256_WITH_RSA_ENCRYPTION, crypto_pro_param::A, CODES, 0, "x");
    EXPECT_THROW(rsa.data(FORMAT_VERSION_2), UnsupportedAlgorithm);
}

TEST(TokenKeyRecord, ReadsTheKeyInfoRecord)
{
    // This form has no algorithm byte: a mapped code gives the 2012 256-bit algorithm. The id 7
    // comes from the argument, not from the bytes.
    const TokenKeyRecord key(7, hexBytes("12340000000000000001 03 C3BC20E4B6"), CODES, "rutoken", false);
    EXPECT_EQ(key.alias(), "Генеральный директор");
    EXPECT_EQ(key.systemId(), 0x1234);
    EXPECT_EQ(key.externalId(), 1u);
    EXPECT_EQ(key.id(), 7);
    EXPECT_EQ(key.algParamsOid(), crypto_pro_param::C);
    EXPECT_EQ(key.signAlgorithm(), GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN);
    EXPECT_EQ(key.cryptoType(), "rutoken");
    EXPECT_TRUE(key.hasPassword());

    // The header takes 2 + 8 + 1 = 11 bytes, and a record that ends there has no alias. One more
    // byte is enough, as the next check shows.
    EXPECT_THROW(TokenKeyRecord(0, hexBytes("0000 0000000000000000 02"), CODES, "x", false),
                 std::invalid_argument);
    EXPECT_EQ(TokenKeyRecord(0, hexBytes("0000 0000000000000000 02 41"), CODES, "x", false).alias(), "A");
    // A code the token does not map: accepted as GOST R 34.10-2001 only when forced.
    const ByteVector unmapped = hexBytes("0000 0000000000000000 09 41");
    const TokenKeyRecord forced(0, unmapped, CODES, "x", true);
    EXPECT_EQ(forced.signAlgorithm(), GOST_R_3410_2001);
    EXPECT_EQ(forced.algParamsOid(), "");
    EXPECT_THROW(TokenKeyRecord(0, unmapped, CODES, "x", false), UnsupportedAlgorithm);
}

TEST(TokenKeyRecord, MacTokenFormCarriesTheAlgorithmIndex)
{
    // Thirteen bytes without the closing index; each pass appends its own index to a copy, so the
    // passes stay independent.
    const ByteVector record = hexBytes("0001 0000000000000002 02 BDEE");
    for (const auto& [index, algorithm] :
         {std::pair{0, GOST_R_3410_2001}, std::pair{1, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
          std::pair{2, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN}}) {
        ByteVector withIndex = record;
        withIndex.push_back(static_cast<std::uint8_t>(index));
        const TokenKeyRecord key(withIndex, CODES, "omt");
        EXPECT_EQ(key.signAlgorithm(), algorithm);
        EXPECT_EQ(key.alias(), "ооо");
        // This constructor is given no id, and the key then reports 0xFF.
        EXPECT_EQ(key.id(), 0xFF);
        // Writing must give back the very bytes that were read, which checks the alias coding and
        // the index together.
        EXPECT_EQ(key.data(FORMAT_VERSION_2), withIndex);
    }
    // 3 is the first value past the indexes 0 to 2 accepted above.
    ByteVector bad = record;
    bad.push_back(3);
    EXPECT_THROW(TokenKeyRecord(bad, CODES, "omt"), UnknownAlgorithm);
    EXPECT_THROW(TokenKeyRecord(ByteVector(), CODES, "omt"), std::invalid_argument);
    // The last byte is taken as the index, so these twelve bytes leave nothing for the alias after
    // the 11-byte header.
    EXPECT_THROW(TokenKeyRecord(hexBytes("0001 0000000000000002 02 00"), CODES, "omt"),
                 std::invalid_argument);
}

// The returned element belongs to the document, which must outlive its use. EXPECT_EQ is not
// fatal, so the test goes on after a failed parse.
const tinyxml2::XMLElement* parse(tinyxml2::XMLDocument& document, const char* text)
{
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    return document.FirstChildElement();
}

TEST(TokenKeyRecord, ReadsTheOldKeyDescription)
{
    struct Case {
        const char* xml;
        const char* paramSet;
        std::uint8_t code;
    };
    // ID of the Key element becomes the external id and EXT_ID the record id. The second case puts
    // a comment and text between elements, which the reader must step over; the third names a set
    // it does not recognise, giving an empty OID and code 0.
    const Case cases[] = {
        {R"(<K ALIAS=" old "><System ID="12"/><Key ID="18446744073709551615" EXT_ID="258">)"
         R"(<algorithm PARAMS_NAME="id-GostR3410-2001-CryptoPro-B-ParamSet"/></Key></K>)",
         "1.2.643.2.2.35.2", 1},
        {R"(<K ALIAS=" old "><!-- note --><System ID="12"/>text<Key ID="18446744073709551615" EXT_ID="258">)"
         R"(<algorithm PARAMS_NAME="id-GostR3410-2001-TestParamSet"/></Key></K>)",
         "1.2.643.2.2.35.0", 4},
        {R"(<K ALIAS=" old "><System ID="12"/><Key ID="18446744073709551615" EXT_ID="258">)"
         R"(<algorithm PARAMS_NAME="id-GostR3410-2001-CryptoPro-XchA-ParamSet"/></Key></K>)",
         "", 0},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument document;
        const TokenKeyRecord key(parse(document, c.xml));
        EXPECT_EQ(key.alias(), "old");
        EXPECT_EQ(key.cryptoType(), "pelmo2key");
        EXPECT_EQ(key.systemId(), 12);
        EXPECT_EQ(key.externalId(), 18446744073709551615u);
        EXPECT_EQ(key.id(), 2); // low 8 bits of 258
        EXPECT_EQ(key.signAlgorithm(), GOST_R_3410_2001);
        EXPECT_EQ(key.algParamsOid(), c.paramSet);
        EXPECT_EQ(key.paramsCode(), c.code);
    }
    // The loop has shown that a key can be built from cases[2], so the exception here comes from
    // check. The index depends on the order of the cases.
    tinyxml2::XMLDocument unknownSet;
    EXPECT_THROW(TokenKeyRecord(parse(unknownSet, cases[2].xml)).check(), Gost3410ECParamsEmpty);
}

TEST(TokenKeyRecord, OddOldDescriptionsDoNotCrash)
{
    // A "Key" without children, or whose first child is a comment, yields a key without an algorithm.
    for (const char* xml : {R"(<K ALIAS="a"><Key ID="1" EXT_ID="2"/></K>)",
                            R"(<K ALIAS="a"><Key ID="1" EXT_ID="2"><!-- c --><algorithm/></Key></K>)",
                            R"(<K ALIAS="a"><Key ID="1" EXT_ID="2">text</Key></K>)"}) {
        tinyxml2::XMLDocument document;
        const TokenKeyRecord key(parse(document, xml));
        EXPECT_TRUE(key.signAlgorithm().empty()) << xml;
        EXPECT_EQ(key.externalId(), 1u);
    }
    tinyxml2::XMLDocument noAlias;
    EXPECT_EQ(TokenKeyRecord(parse(noAlias, "<K/>")).alias(), "");
    // An ID that is not a number and a Key with no ID at all are both invalid arguments.
    for (const char* xml : {R"(<K><System ID="x"/></K>)", R"(<K><Key EXT_ID="1"/></K>)"}) {
        tinyxml2::XMLDocument document;
        EXPECT_THROW(TokenKeyRecord(parse(document, xml)), std::invalid_argument) << xml;
    }
    // 65536 is a proper number but one more than 16 bits can hold, hence a different exception
    // from the one above.
    tinyxml2::XMLDocument tooLarge;
    EXPECT_THROW(TokenKeyRecord(parse(tooLarge, R"(<K><System ID="65536"/></K>)")), std::out_of_range);
}

TEST(TokenKeyRecord, PasswordDataIsUtf16BigEndian)
{
    // Each character here gives two bytes, high byte first, with no byte order mark or terminator:
    // U+041F becomes 04 1F.
    EXPECT_EQ(getPasswordData(L"A"), hexBytes("0041"));
    EXPECT_EQ(getPasswordData(L"Пa"), hexBytes("041F0061"));
    EXPECT_TRUE(getPasswordData(L"").empty());
}

TEST(KeyXml, Helpers)
{
    tinyxml2::XMLDocument root;
    const std::string base = "<root/>";
    binaryToXml(ByteVector(base.begin(), base.end()), root);
    addParamToXml(root, root.FirstChildElement(), "KEY", ByteVector{0x0a, 0xff});
    addParamToXml(root, root.FirstChildElement(), "T", std::string_view("v"));
    const std::string extra = "<extra x=\"1\"><inner/></extra>";
    addDataToXml(ByteVector(extra.begin(), extra.end()), root);
    // The second argument asks for compact output without line breaks or indents, so the whole
    // text can be compared exactly.
    tinyxml2::XMLPrinter printer(nullptr, true);
    root.Print(&printer);
    EXPECT_STREQ(printer.CStr(), "<root><param VALUE=\"0AFF\" NAME=\"KEY\"/><param VALUE=\"v\" NAME=\"T\"/>"
                                 "<extra x=\"1\"><inner/></extra></root>");
    const auto attributes = getXMLAttributes(root.FirstChildElement()->FirstChildElement());
    EXPECT_EQ(attributes.at("VALUE"), "0AFF");
    EXPECT_TRUE(getXMLAttributes(nullptr).empty());
    tinyxml2::XMLDocument broken;
    // A tag cut off in the middle fails to parse, and so does bare text without an element in the
    // next check.
    EXPECT_THROW(binaryToXml(ByteVector{'<', 'a'}, broken), XMLParseError);
    EXPECT_THROW(addDataToXml(ByteVector{'x'}, root), XMLParseError);
}

} // namespace
