#include <gtest/gtest.h>

#include "pki/asn1/Asn1Error.h"
#include "pki/pkcs10/SubjectDN.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/CertOids.h"
#include "pki/x509/X509Errors.h"

namespace {

SubjectDN parsed(const char* hex)
{
    SubjectDNParser parser{SubjectDN{}};
    return parser.parse(hexBytes(hex));
}

TEST(SubjectDN, EncodesOneAttributePerRdnInTableOrder)
{
    SubjectDN subject;
    subject.commonName = "Test";
    EXPECT_EQ(hexText(SubjectDNParser(subject).encode()), "30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74");
    EXPECT_EQ(hexText(SubjectDNParser(SubjectDN{}).encode()), "30 00");

    SubjectDN postal;
    postal.postalAddress = "Moscow";
    EXPECT_EQ(hexText(SubjectDNParser(postal).encode()), "30 13 31 11 30 0F 06 03 55 04 10 30 08 0C 06 4D 6F 73 63 6F 77");
    EXPECT_EQ(parsed("30 13 31 11 30 0F 06 03 55 04 10 30 08 0C 06 4D 6F 73 63 6F 77").postalAddress, "Moscow");

    SubjectDN typed;
    typed.ogrnIp = "304500116000157";
    typed.country = "RU";
    typed.emailAddress = "a@b";
    const der::ItemList rdns = der::getSequense(SubjectDNParser(typed).encode());
    ASSERT_EQ(rdns.size(), 3u);
    EXPECT_EQ(hexText(rdns[0]), "31 0B 30 09 06 03 55 04 06 13 02 52 55");  // PrintableString first
    EXPECT_EQ(hexText(rdns[1]), "31 12 30 10 06 09 2A 86 48 86 F7 0D 01 09 01 16 03 61 40 62");  // IA5String
    EXPECT_EQ(rdns[2][11], 0x12);  // NumericString, last
}

TEST(SubjectDN, EveryFieldRoundTrips)
{
    SubjectDN subject;
    std::string* fields[] = {&subject.country, &subject.stateOrProvince, &subject.locality, &subject.organization,
                             &subject.organizationalUnit, &subject.title, &subject.commonName, &subject.emailAddress,
                             &subject.serialNumber, &subject.pseudonym, &subject.postalAddress, &subject.unstructedName,
                             &subject.surname, &subject.givenName, &subject.streetAddress, &subject.inn,
                             &subject.rnsFss, &subject.kpFss, &subject.ogrn, &subject.snils, &subject.ogrnIp};
    int i = 0;
    for (std::string* field : fields) *field = "v" + std::to_string(i++) + " \xD0\x96";
    SubjectDNParser parser{SubjectDN{}};
    const SubjectDN back = parser.parse(SubjectDNParser(subject).encode());
    i = 0;
    const SubjectDN* b = &back;
    const std::string* backFields[] = {&b->country, &b->stateOrProvince, &b->locality, &b->organization,
                                       &b->organizationalUnit, &b->title, &b->commonName, &b->emailAddress,
                                       &b->serialNumber, &b->pseudonym, &b->postalAddress, &b->unstructedName,
                                       &b->surname, &b->givenName, &b->streetAddress, &b->inn,
                                       &b->rnsFss, &b->kpFss, &b->ogrn, &b->snils, &b->ogrnIp};
    for (const std::string* field : backFields) EXPECT_EQ(*field, "v" + std::to_string(i++) + " \xD0\x96");
}

TEST(SubjectDN, ParsingRules)
{
    // two organizationalUnit RDNs: the second wins
    EXPECT_EQ(parsed("30 1A 31 0B 30 09 06 03 55 04 0B 0C 02 4F 31 31 0B 30 09 06 03 55 04 0B 0C 02 4F 32")
                  .organizationalUnit,
              "O2");
    // an organizationIdentifier (2.5.4.97) is dropped
    const SubjectDN unknown = parsed("30 1A 31 0B 30 09 06 03 55 04 61 0C 02 58 58 31 0B 30 09 06 03 55 04 03 0C 02 43 4E");
    EXPECT_EQ(unknown.commonName, "CN");
    // a two-attribute RDN and a three-element attribute are refused
    EXPECT_THROW(parsed("30 19 31 17 30 09 06 03 55 04 03 0C 02 41 41 30 0A 06 03 55 04 0B 0C 03 42 42 42"), ParsePkcs10Error);
    EXPECT_THROW(parsed("30 10 31 0E 30 0C 06 03 55 04 03 0C 02 41 41 05 00 00"), Asn1DecodingError);
    EXPECT_THROW(parsed("30 11 31 0F 30 0D 06 03 55 04 03 0C 02 41 41 05 00 05 00"), ParsePkcs10Error);
    EXPECT_THROW(parsed("30 00"), Asn1DecodingError);
    EXPECT_THROW(parsed("30 02 31 00"), Asn1DecodingError);
    // BMPString and Windows-1251 values arrive as UTF-8
    EXPECT_EQ(parsed("30 0F 31 0D 30 0B 06 03 55 04 03 1E 04 04 1F 04 40").commonName, "\xD0\x9F\xD1\x80");
}

TEST(SubjectDN, ValuesCarryOverAndFailuresLeaveThemAlone)
{
    SubjectDN start;
    start.locality = "Kept";
    SubjectDNParser parser(start);
    const SubjectDN first = parser.parse(hexBytes("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 31"));
    EXPECT_EQ(first.locality, "Kept");
    EXPECT_EQ(first.commonName, "C1");
    EXPECT_THROW(parser.parse(hexBytes("30 0F 31 0B 30 09 06 03 55 04 03 0C 02 43 32 31 00")), Asn1DecodingError);
    EXPECT_EQ(parser.get(cert::COMMON_NAME_OID), "C1");
    EXPECT_THROW(parser.get(ObjectIdentifier("2.5.4.97")), ParsePkcs10Error);
    parser.set(hexBytes("06 03 55 04 07"), "Set");
    EXPECT_EQ(parser.get(cert::LOCALITY_NAME_OID), "Set");
}

}  // namespace
