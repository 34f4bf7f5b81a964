#include <gtest/gtest.h>

#include <stdexcept>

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
