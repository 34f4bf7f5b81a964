#include <gtest/gtest.h>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/CertOids.h"
#include "pki/x509/TbsCertificate.h"
#include "pki/x509/X509.h"

namespace {

// FIPS 180-1 appendix A: SHA-1("abc")
const char* const SHA1_ABC = "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D";

ByteVector request(const AlgorithmId& keyAlgorithm, const std::string& paramSet, const PublicKey& key,
                   const SubjectDN& subject, const Extensions& extensions, const AlgorithmId& signAlgorithm)
{
    Pkcs10::Info info;
    info.subject = subject;
    info.publicKeyInfo = {keyAlgorithm, ObjectIdentifier(paramSet), key};
    info.extensions = extensions;
    return Pkcs10(signAlgorithm, info.data(), ByteVector(64, 0x42)).data();
}

SubjectDN fullSubject()
{
    SubjectDN subject;
    subject.country = "RU";
    subject.stateOrProvince = "Moscow region";
    subject.locality = "Moscow";
    subject.organization = "Bank";
    subject.commonName = "Ivanov";
    subject.surname = "Ivanov";
    subject.givenName = "Ivan";
    subject.inn = "007707083893";
    return subject;
}

const ValidityPeriod VALIDITY{Asn1Time(std::string_view("260101000000Z")), Asn1Time(std::string_view("270101000000Z"))};

TEST(TbsCertificate, BuildsFromAGostRequestWithoutExtensions)
{
    const ByteVector der = request(GOST_R_3410_2001, "1.2.643.2.2.35.1", PublicKey(ByteVector{'a', 'b', 'c'}),
                                   fullSubject(), Extensions{}, GOST_R_3410_2001_GOST_R_3411_1994);
    const TbsCertificate tbs(der, hexBytes("00 80"), VALIDITY);
    EXPECT_EQ(tbs.version(), 2);
    EXPECT_EQ(tbs.algorithm().name(), "GOST R 34.10-2001/GOST R 34.11-94");
    EXPECT_EQ(hexText(tbs.certExtensions()),
              std::string("A3 21 30 1F 30 1D 06 03 55 1D 0E 04 16 04 14 ") + SHA1_ABC);
    EXPECT_EQ(hexText(tbs.getSubjectKeyIdentyfier()), SHA1_ABC);
    const SubjectKeyInfo key = tbs.subjectKeyInfo();
    EXPECT_EQ(hexText(der::getSequense(key.derEncodingAlgInfo()).at(1)),
              "30 12 06 07 2A 85 03 02 02 23 01 06 07 2A 85 03 02 02 1E 01");

    const IssuerInfo issuer = tbs.issuerInfo();
    EXPECT_EQ(issuer.organizationName, "Ivanov");  // the issuer's organization is the common name
    EXPECT_EQ(issuer.countryName, "RU");
    const SubjectInfo subject = tbs.subjectInfo();
    EXPECT_EQ(subject.stateOrProvinceName, "Moscow region");
    EXPECT_EQ(subject.givenName, "Ivan");

    // the certificate made of it reads back
    const X509 cert(X509::DEFAULT_CERT_ID, tbs, der::encode(ByteVector(64, 1), 0));
    EXPECT_EQ(hexText(cert.serial()), "00 80");
    EXPECT_EQ(cert.subjectName(), "Ivanov");
    EXPECT_EQ(cert.issuerName(), "Ivanov");
    EXPECT_EQ(cert.algorithm().name(), "GOST R 34.10-2001/GOST R 34.11-94");
    EXPECT_EQ(cert.gost3410ParamsOid(), "1.2.643.2.2.35.1");
    EXPECT_EQ(hexText(cert.publicKey(ENDIAN_0).gostKey()), "61 62 63");
    EXPECT_EQ(cert.validityPeriod().notAfter, VALIDITY.notAfter);
    EXPECT_EQ(cert.certInfo().at(1), hexBytes("30 08 06 06 2A 85 03 02 02 03"));
}

TEST(TbsCertificate, SubjectKeyIsWrittenAsTheRequestWroteIt)
{
    struct Case {
        AlgorithmId keyAlgorithm;
        const char* paramSet;
        PublicKey key;
        AlgorithmId signAlgorithm;
    };
    const Case cases[] = {
        {GOST_R_3410_2001, "1.2.643.2.2.35.1", PublicKey(ByteVector(64, 1)), GOST_R_3410_2001_GOST_R_3411_1994},
        {GOST_R_3410_2012_256, "1.2.643.7.1.2.1.1.1", PublicKey(ByteVector(64, 2)),
         GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {GOST_R_3410_2012_512, "1.2.643.7.1.2.1.2.3", PublicKey(ByteVector(128, 3)),
         GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {RSA_ENCRYPTION, "", PublicKey(RsaPublicKey{hexBytes("00 C5 01"), 65537}), SHA256_WITH_RSA_ENCRYPTION},
    };
    for (const Case& c : cases) {
        const ByteVector der = request(c.keyAlgorithm, c.paramSet, c.key, fullSubject(), Extensions{}, c.signAlgorithm);
        const ByteVector requestKey = der::getSequense(Pkcs10(der).certRequestInfo()).at(2);
        EXPECT_EQ(TbsCertificate(der, hexBytes("01"), VALIDITY).subjectKeyInfo().derEncoding(), requestKey)
            << c.keyAlgorithm.name();
    }
}

TEST(TbsCertificate, CarriesTheRequestExtensionsBeforeTheKeyIdentifier)
{
    Extensions extensions;
    extensions.keyUsage = {digitalSignature | nonRepudiation, true};
    extensions.basicConstraints = {true, false, false};
    const PublicKey rsaKey(RsaPublicKey{hexBytes("00 C5 01"), 65537});
    const ByteVector der = request(RSA_ENCRYPTION, "", rsaKey, fullSubject(), extensions, SHA256_WITH_RSA_ENCRYPTION);
    const TbsCertificate tbs(der, hexBytes("01"), VALIDITY);
    const der::ItemList list = der::getSequense(Tlv(tbs.certExtensions()).value());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(der::getExtension(list[0]).oid, KEY_USAGE_OID);
    EXPECT_EQ(der::getExtension(list[1]).oid, BASIC_CONSTRAINTS_OID);
    EXPECT_EQ(der::getExtension(list[2]).oid, cert::SUBJECT_KEY_IDENTIFIER);
    EXPECT_EQ(tbs.subjectKeyInfo().digestParamSet, "");
    EXPECT_EQ(hexText(der::getSequense(tbs.subjectKeyInfo().derEncodingAlgInfo()).at(1)), "05 00");
    EXPECT_EQ(tbs.getSubjectKeyIdentyfier().size(), 20u);
}

TEST(TbsCertificate, EmptyFieldsStillWriteTheirRdns)
{
    SubjectDN subject;
    subject.commonName = "Only";
    const ByteVector der = request(GOST_R_3410_2012_256, "1.2.643.2.2.35.1", PublicKey(ByteVector(64, 3)), subject,
                                   Extensions{}, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN);
    const TbsCertificate tbs(der, hexBytes("01"), VALIDITY);
    const X509 cert(X509::DEFAULT_CERT_ID, tbs, der::encode(ByteVector(64, 1), 0));
    const der::ItemList issuer = der::getSequense(cert.issuer());
    const der::ItemList subjectRdns = der::getSequense(cert.subject());
    ASSERT_EQ(issuer.size(), 4u);
    ASSERT_EQ(subjectRdns.size(), 6u);
    EXPECT_EQ(hexText(subjectRdns[3]), "31 09 30 07 06 03 55 04 2A 0C 00");
    EXPECT_EQ(hexText(der::getSequense(*der::getSet(issuer[2]).begin()).at(1)), "0C 04 4F 6E 6C 79");
}

TEST(TbsCertificate, PartsWithoutExtensions)
{
    const SubjectKeyInfo key{GOST_R_3410_2012_256, "1.2.643.2.2.35.1", "1.2.643.7.1.1.2.2", PublicKey(ByteVector(64, 9))};
    const TbsCertificate tbs(hexBytes("05"), VALIDITY, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, IssuerInfo{},
                             SubjectInfo{}, key, {});
    EXPECT_EQ(tbs.version(), 0);
    const der::ItemList items = der::getSequense(tbs.derEncoding());
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(hexText(items.front()), "A0 03 02 01 02");
    EXPECT_EQ(items.back(), key.derEncoding());
    EXPECT_THROW(tbs.getSubjectKeyIdentyfier(), Asn1DecodingError);
    EXPECT_EQ(TbsCertificate().version(), 2);
    const TbsCertificate withEmpty(hexBytes("05"), VALIDITY, SHA256_WITH_RSA_ENCRYPTION, IssuerInfo{}, SubjectInfo{}, key,
                                   hexBytes("A3 00"));
    EXPECT_TRUE(withEmpty.getSubjectKeyIdentyfier().empty());
}

}  // namespace
