#include "base/fs/tests/TestSupport.h"
#include "base/system/Icon.h"
#include "base/system/Installation.h"

#include <gtest/gtest.h>

namespace
{

#ifdef PINS_TEST_CODESIGN_CERT
const char* const PINNED = CODESIGN_TEST_DER;
#else
const char* const PINNED = CODESIGN_PRODUCT_DER;
#endif

std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

} // namespace

TEST(CodeSigningTest, BuiltInCertificateIsThePinnedOne)
{
    const auto certificate = orvex_signer::codeSigningCertificate();
    EXPECT_EQ(certificate, testsupport::readBytes(PINNED));
    auto copy = orvex_signer::codeSigningCertificate();
    copy[0] ^= 0xFF;
    EXPECT_EQ(orvex_signer::codeSigningCertificate(), certificate); // every call a fresh copy

    // A code-signing certificate with a 2048-bit RSA key.
    const auto parsed =
        testsupport::run(std::string("openssl x509 -inform DER -noout -text -in '") + PINNED + "'");
    ASSERT_EQ(parsed.status, 0);
    EXPECT_NE(parsed.output.find("Code Signing"), std::string::npos);
    EXPECT_NE(parsed.output.find("(2048 bit)"), std::string::npos);
}

TEST(CodeSigningTest, TestKeyMatchesTheTestCertificate)
{
    const auto fromCertificate = testsupport::run(
        std::string("openssl x509 -inform DER -noout -pubkey -in '") + CODESIGN_TEST_DER + "'");
    const auto fromKey =
        testsupport::run(std::string("openssl pkey -pubout -in '") + CODESIGN_TEST_KEY + "'");
    ASSERT_EQ(fromCertificate.status, 0);
    ASSERT_EQ(fromKey.status, 0);
    EXPECT_EQ(fromCertificate.output, fromKey.output);
    // The product certificate is another one: its key is not in the repository.
    EXPECT_NE(testsupport::readBytes(CODESIGN_PRODUCT_DER), testsupport::readBytes(CODESIGN_TEST_DER));
}

TEST(CodeSigningTest, IconIsA128PixelRgbaPng)
{
    EXPECT_EQ(ICON_DATA, testsupport::readBytes(ICON_PNG));
    ASSERT_GT(ICON_DATA.size(), 33u);
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), ICON_DATA.begin()));
    EXPECT_EQ(bigEndian32(ICON_DATA, 16), 128u); // IHDR width
    EXPECT_EQ(bigEndian32(ICON_DATA, 20), 128u); // IHDR height
    EXPECT_EQ(ICON_DATA[24], 8);                 // bit depth
    EXPECT_EQ(ICON_DATA[25], 6);                 // RGBA
    std::size_t chunks = 0;
    for (std::size_t at = 8; at + 8 <= ICON_DATA.size(); at += 12 + bigEndian32(ICON_DATA, at))
        chunks += std::string(ICON_DATA.begin() + at + 4, ICON_DATA.begin() + at + 8) == "IDAT";
    EXPECT_EQ(chunks, 1u);
}
