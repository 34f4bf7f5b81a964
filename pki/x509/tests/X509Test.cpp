#include <gtest/gtest.h>

#include <stdexcept>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/CertOids.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"

namespace {

using der::ItemList;
using der::ItemSet;

ByteVector attribute(const ObjectIdentifier& type, const std::string& value)
{
    return der::encode(ItemList{der::encode(type), der::encode(std::string_view(value))});
}

ByteVector singleRdn(const ObjectIdentifier& type, const std::string& value)
{
    return der::encode(ItemSet{attribute(type, value)});
}

ByteVector gostKeyInfo(const ByteVector& key, const ByteVector& parameters)
{
    const ByteVector algorithm = der::encode(ItemList{der::encode(GOST_R_3410_2012_256.oid()), parameters});
    return der::encode(ItemList{algorithm, der::encode(der::encode(key), 0)});
}

const ByteVector A_PARAMS = der::encode(ItemList{der::encode(ObjectIdentifier("1.2.643.2.2.35.1")),
                                                 der::encode(ObjectIdentifier("1.2.643.7.1.1.2.2"))});

struct CertParts {
    bool withVersion = true;
    bool withExtensions = false;
    ByteVector subject = der::encode(ItemList{singleRdn(cert::COMMON_NAME_OID, "Subject")});
    ByteVector keyInfo = gostKeyInfo(ByteVector(64, 0x11), A_PARAMS);
    ByteVector signatureAlgorithm = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN.derEncoding(false);

    ByteVector build() const
    {
        ItemList tbs;
        if (withVersion) tbs.push_back(hexBytes("A0 03 02 01 02"));
        tbs.push_back(hexBytes("02 02 00 80"));
        tbs.push_back(signatureAlgorithm);
        tbs.push_back(der::encode(ItemList{singleRdn(cert::COMMON_NAME_OID, "Issuer")}));
        tbs.push_back(hexBytes("30 1E 17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A 17 0D 32 37 30 31 30 31 30 30 30 30 30 30 5A"));
        tbs.push_back(subject);
        tbs.push_back(keyInfo);
        if (withExtensions) tbs.push_back(hexBytes("A3 02 30 00"));
        return der::encode(ItemList{der::encode(tbs), signatureAlgorithm, der::encode(hexBytes("01 02 03"), 0)});
    }
};

TEST(X509, DefaultValueIsEmpty)
{
    const X509 cert;
    EXPECT_TRUE(cert.empty());
    EXPECT_EQ(hexText(cert.version()), "02");
    EXPECT_EQ(hexText(cert.id()), "00");
    EXPECT_TRUE(cert.serial().empty());
    EXPECT_TRUE(cert.subjectName().empty());
    EXPECT_TRUE(cert.issuerName().empty());
    EXPECT_TRUE(cert.algorithm().empty());
    EXPECT_THROW(cert.subject(), Asn1DecodingError);
    EXPECT_THROW(cert.publicKey(ENDIAN_0), Asn1DecodingError);
    EXPECT_THROW(cert.validityPeriod(), Asn1DecodingError);
}

TEST(X509, ReadsEachLayoutAtItsPositions)
{
    struct Case {
        bool withVersion, withExtensions;
        const char* version;
    } cases[] = {{false, false, "00"}, {true, false, "02"}, {true, true, "02"}};
    for (const Case& c : cases) {
        CertParts parts;
        parts.withVersion = c.withVersion;
        parts.withExtensions = c.withExtensions;
        const X509 cert(parts.build());
        EXPECT_EQ(hexText(cert.version()), c.version);
        EXPECT_EQ(hexText(cert.serial()), "00 80");
        EXPECT_EQ(cert.algorithm().name(), "GOST R 34.10-2012-256/GOST R 34.11-2012-256");
        EXPECT_EQ(cert.issuerName(), "Issuer");
        EXPECT_EQ(cert.subjectName(), "Subject");
        EXPECT_EQ(cert.validityPeriod().notBefore.time(), "260101000000Z");
        EXPECT_EQ(cert.validityPeriod().notAfter.calendareDate(), "01.01.2027");
        EXPECT_EQ(cert.signAlgorithm().name(), "GOST R 34.10-2012-256");
        EXPECT_EQ(cert.gost3410ParamsOid(), "1.2.643.2.2.35.1");
        EXPECT_EQ(cert.gost3410ParamsName(), "id-GostR3410-2012-256-CryptoPro-A-ParamSet");
        EXPECT_EQ(hexText(cert.signature()), "01 02 03");
        EXPECT_EQ(cert.tbsPos(TbsCertificate::SERIAL_NUMBER), c.withVersion ? 1u : 0u);
    }
}

TEST(X509, VersionElementValueIsReadWithExtensions)
{
    CertParts parts;
    parts.withExtensions = true;
    ByteVector der = parts.build();
    // turn the version INTEGER 2 into 1 (a v2 certificate with eight elements)
    const ByteVector versionTwo = hexBytes("A0 03 02 01 02");
    const auto at = std::search(der.begin(), der.end(), versionTwo.begin(), versionTwo.end());
    ASSERT_NE(at, der.end());
    at[4] = 0x01;
    EXPECT_EQ(hexText(X509(der).version()), "01");
    EXPECT_EQ(hexText(X509(hexBytes("30 03 02 01 00")).version()), "02");  // no certificate at all
}

TEST(X509, CommonNameRules)
{
    CertParts parts;
    // the only commonName sits in a multi-valued RDN behind a member that sorts lower (30 09 < 30 0D)
    parts.subject = der::encode(
        ItemList{der::encode(ItemSet{attribute(cert::COMMON_NAME_OID, "Hidden"), attribute(cert::COUNTRY_NAME_OID, "RU")})});
    EXPECT_EQ(X509(parts.build()).subjectName(), "");
    parts.subject = der::encode(ItemList{singleRdn(cert::COUNTRY_NAME_OID, "RU"), singleRdn(cert::COMMON_NAME_OID, "First"),
                                         singleRdn(cert::COMMON_NAME_OID, "Second")});
    EXPECT_EQ(X509(parts.build()).subjectName(), "First");
    parts.subject = der::encode(ItemList{singleRdn(cert::COUNTRY_NAME_OID, "RU")});
    EXPECT_EQ(X509(parts.build()).subjectName(), "");
    // BMPString and Windows-1251 values come back as UTF-8
    parts.subject = der::encode(ItemList{der::encode(ItemSet{der::encode(
        ItemList{der::encode(cert::COMMON_NAME_OID), hexBytes("1E 04 04 1F 04 40")})})});
    EXPECT_EQ(X509(parts.build()).subjectName(), "\xD0\x9F\xD1\x80");
}

TEST(X509, GostKeyByteOrders)
{
    CertParts parts;
    ByteVector key(64);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    parts.keyInfo = gostKeyInfo(key, A_PARAMS);
    const X509 cert(parts.build());
    EXPECT_EQ(cert.gostPublicKey(ENDIAN_0), key);
    const ByteVector reversed = cert.gostPublicKey(ENDIAN_1);
    EXPECT_EQ(reversed.front(), 31);
    EXPECT_EQ(reversed[31], 0);
    EXPECT_EQ(reversed[32], 63);
    EXPECT_EQ(reversed.back(), 32);
    EXPECT_TRUE(cert.publicKey(ENDIAN_1).isGost());

    parts.keyInfo = gostKeyInfo(hexBytes("01 02 03 04 05"), A_PARAMS);
    EXPECT_EQ(hexText(X509(parts.build()).gostPublicKey(ENDIAN_1)), "02 01 05 04 03");
}

TEST(X509, GostParameterForms)
{
    CertParts parts;
    parts.keyInfo = gostKeyInfo(ByteVector(64), der::encode());
    EXPECT_EQ(X509(parts.build()).gost3410ParamsOid(), "");
    parts.keyInfo = gostKeyInfo(ByteVector(64), der::encode(ObjectIdentifier("1.2.643.7.1.2.1.1.1")));
    EXPECT_EQ(X509(parts.build()).gost3410ParamsOid(), "1.2.643.7.1.2.1.1.1");
    // a key SEQUENCE inside the BIT STRING: its first element is the key
    const ByteVector algorithm = der::encode(ItemList{der::encode(GOST_R_3410_2001.oid()), A_PARAMS});
    const ByteVector inner = der::encode(ItemList{der::encode(hexBytes("AA BB")), der::encode(std::uint64_t{1})});
    parts.keyInfo = der::encode(ItemList{algorithm, der::encode(inner, 0)});
    EXPECT_EQ(hexText(X509(parts.build()).gostPublicKey(ENDIAN_0)), "04 02 AA BB");
}

TEST(X509, RsaKeyKeepsTheSignByte)
{
    CertParts parts;
    const ByteVector numbers = der::encode(ItemList{der::encodeBinaryInt(hexBytes("00 C1 02")), der::encode(std::uint64_t{65537})});
    parts.keyInfo = der::encode(ItemList{RSA_ENCRYPTION.derEncoding(false), der::encode(numbers, 0)});
    const X509 cert(parts.build());
    EXPECT_EQ(hexText(cert.rsaPublicKey().modulus), "00 C1 02");
    EXPECT_EQ(cert.rsaPublicKey().exponent, 65537u);
    EXPECT_TRUE(cert.publicKey(ENDIAN_1).isRsa());

    parts.keyInfo = der::encode(ItemList{RSA_ENCRYPTION.derEncoding(false),
                                         der::encode(der::encode(ItemList{der::encode(std::uint64_t{5})}), 0)});
    EXPECT_THROW(X509(parts.build()).rsaPublicKey(), std::out_of_range);
}

TEST(X509, MalformedStructures)
{
    EXPECT_THROW(X509(hexBytes("30 03 02 01 00")).certInfo(), X509ParseError);
    EXPECT_THROW(X509(hexBytes("30 06 30 00 02 01 00 05")).tbsCertInfo(), Asn1DecodingError);
    EXPECT_THROW(X509(hexBytes("30 08 30 03 02 01 00 02 01 00")).tbsCertInfo(), X509ParseError);
    EXPECT_THROW(X509(hexBytes("30 05 30 03 02 01")).certInfo(), Asn1DecodingError);
    CertParts parts;
    parts.signatureAlgorithm = der::encode(ItemList{der::encode(ObjectIdentifier("1.2.3"))});
    EXPECT_TRUE(X509(parts.build()).algorithm().empty());
}

TEST(X509, EqualityIgnoresTheId)
{
    const ByteVector der = CertParts().build();
    X509 a(hexBytes("01"), der);
    const X509 b(der);
    EXPECT_EQ(a, b);
    a.setId(hexBytes("00 07"));
    EXPECT_EQ(hexText(a.id()), "00 07");
}

TEST(X509, AssemblesFromSignedParts)
{
    CertParts parts;
    const ByteVector tbs = der::getSequense(parts.build()).front();
    const X509 cert(hexBytes("00 01"), tbs, ObjectIdentifier("1.2.643.7.1.1.3.2"), der::encode(hexBytes("AA"), 0));
    EXPECT_EQ(cert.tbsCertificate(), tbs);
    EXPECT_EQ(hexText(cert.certInfo().at(1)), "30 0A 06 08 2A 85 03 07 01 01 03 02");
    EXPECT_EQ(hexText(cert.signature()), "AA");
    EXPECT_EQ(hexText(cert.version()), "02");
}

TEST(X509, CertificateIdsOfKeySlots)
{
    EXPECT_EQ(hexText(getCertIdByKeyId(5)), "00 05");
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"07", 7}, {"01 02 03", 3}, {"01 02 03 04 05 06 07 08 09", 8}};
    for (const auto& [id, key] : cases) EXPECT_EQ(getKeyIdByCertId(hexBytes(id)), key) << id;
    for (int k = 0; k < 256; ++k) EXPECT_EQ(getKeyIdByCertId(getCertIdByKeyId(static_cast<std::uint8_t>(k))), k);
}

}  // namespace
