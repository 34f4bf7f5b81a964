#include <gtest/gtest.h>

#include <stdexcept>

#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/Pem.h"
#include "pki/x509/X509Errors.h"

namespace {

ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// RFC 7468 section 5 layout with the Base64 of 30 03 02 01 05 ("MAMCAQU=")
const std::string BODY = "MAMCAQU=";

TEST(Pem, LineEndsAndSurroundingsDoNotMatter)
{
    const std::string forms[] = {
        "-----BEGIN CERTIFICATE-----\n" + BODY + "\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\r\n" + BODY + "\r\n-----END CERTIFICATE-----\r\n",
        "-----BEGIN CERTIFICATE-----" + BODY + "-----END CERTIFICATE-----",
        "Subject: test\n-----BEGIN CERTIFICATE-----\n" + BODY + "\n-----END CERTIFICATE-----\n\n",
    };
    for (const std::string& pem : forms) EXPECT_EQ(hexText(conv::pem_to_x509(bytesOf(pem))), "30 03 02 01 05") << pem;
}

TEST(Pem, RefusesWhatIsNotPem)
{
    EXPECT_THROW(conv::pem_to_x509(hexBytes("30 03 02 01 05")), std::invalid_argument);
    EXPECT_THROW(conv::pem_to_x509(bytesOf("-----BEGIN CERTIFICATE-----\n" + BODY + "\n-----END CERTIFICATE----- ")),
                 std::invalid_argument);
    EXPECT_THROW(conv::pem_to_x509(bytesOf("-----BEGIN CERTIFICATE-----AB")), std::length_error);
    const std::string two = "-----BEGIN CERTIFICATE-----\n" + BODY + "\n-----END CERTIFICATE-----\n";
    EXPECT_THROW(conv::pem_to_x509(bytesOf(two + two)), std::invalid_argument);
    EXPECT_THROW(crl::pem_to_x509(bytesOf(two)), std::invalid_argument);
}

TEST(Pem, KindsAreTold)
{
    const ByteVector crl = bytesOf("-----BEGIN X509 CRL-----\n" + BODY + "\n-----END X509 CRL-----\n");
    EXPECT_TRUE(crl::isPemFormat(crl));
    EXPECT_FALSE(cert::isPemFormat(crl));
    EXPECT_EQ(hexText(crl::pem_to_x509(crl)), "30 03 02 01 05");
    ByteVector withNul = hexBytes("00 00");
    const std::string marker = "-----BEGIN CERTIFICATE-----";
    withNul.insert(withNul.end(), marker.begin(), marker.end());
    EXPECT_TRUE(cert::isPemFormat(withNul));
    EXPECT_FALSE(crl::isPemFormat(withNul));
}

TEST(Pem, WritesLinesOf64)
{
    const std::string text48 = [] {
        const ByteVector pem = conv::x509_to_pem(ByteVector(48, 0xFF));
        return std::string(pem.begin(), pem.end());
    }();
    EXPECT_EQ(text48, "-----BEGIN CERTIFICATE-----\n" + std::string(64, '/') + "\n-----END CERTIFICATE-----\n");
    const ByteVector pem49 = conv::x509_to_pem(ByteVector(49, 0xFF));
    EXPECT_EQ(std::string(pem49.begin(), pem49.end()),
              "-----BEGIN CERTIFICATE-----\n" + std::string(64, '/') + "\n/w==\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(conv::x509_to_pem(pem49), pem49);
    for (std::size_t size : {0u, 1u, 47u, 48u, 49u, 300u}) {
        ByteVector der(size);
        for (std::size_t i = 0; i < size; ++i) der[i] = static_cast<std::uint8_t>(i * 7);
        EXPECT_EQ(conv::pem_to_x509(conv::x509_to_pem(der)), der) << size;
    }
}

}  // namespace

#include "pki/x509/TbsCertificate.h"
#include "pki/x509/X509.h"

namespace {

ByteVector certificateValidUntil(const char* notAfter)
{
    const SubjectKeyInfo key{GOST_R_3410_2012_256, "1.2.643.2.2.35.1", "", PublicKey(ByteVector(64, 1))};
    const TbsCertificate tbs(hexBytes("01"), ValidityPeriod{Asn1Time(std::string_view("000101000000Z")), Asn1Time(std::string_view(notAfter))},
                             GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, IssuerInfo{}, SubjectInfo{}, key, {});
    return X509(X509::DEFAULT_CERT_ID, tbs, der::encode(ByteVector(64), 0)).data();
}

TEST(CertificateExpiry, ComparesNotAfterWithNow)
{
    EXPECT_TRUE(cert::hasExpired(certificateValidUntil("010101000000Z")));
    EXPECT_TRUE(cert::hasExpired(certificateValidUntil("19991231235959Z")));
    EXPECT_FALSE(cert::hasExpired(certificateValidUntil("20991231235959Z")));
    EXPECT_FALSE(cert::hasExpired(certificateValidUntil("491231235959Z")));
    EXPECT_THROW(cert::hasExpired(hexBytes("30 00")), std::exception);
}

}  // namespace
