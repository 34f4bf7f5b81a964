#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "CmsTestSupport.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/SignerInfo.h"
#include "pki/x509/X509Errors.h"

namespace {

using cmstest::certificate;

ByteVector counting(std::size_t n)
{
    ByteVector out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

pkcs9::Attributes digestOnly()
{
    pkcs9::Attributes attributes;
    attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x77)));
    return attributes;
}

der::ItemList elementsOf(const ByteVector& signerInfo) { return der::getSequense(signerInfo); }

TEST(SignerInfoTest, HalfSwapExchangesHalvesAndUndoesItself)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"", ""}, {"01", "01"}, {"01 02", "02 01"}, {"01 02 03", "03 01 02"},
                          {"01 02 03 04", "03 04 01 02"}};
    for (const Case& c : cases) EXPECT_EQ(hexText(swapSignatureHalves(hexBytes(c.in))), hexText(hexBytes(c.out))) << c.in;
    const ByteVector value = counting(64);
    EXPECT_EQ(swapSignatureHalves(swapSignatureHalves(value)), value);
    const ByteVector swapped = swapSignatureHalves(value);
    EXPECT_EQ(ByteVector(swapped.begin(), swapped.begin() + 32), ByteVector(value.begin() + 32, value.end()));
}

TEST(SignerInfoTest, FormatChoosesIdentifierAndSignatureOrder)
{
    const X509 cert = certificate("signer");
    const ByteVector value = counting(64);
    const SignerInfo signer(cert, value, digestOnly(), pkcs7::STANDARD);
    const ByteVector emptyName{0x30, 0x00};

    const der::ItemList standard = elementsOf(signer.derEncoding(pkcs7::STANDARD));
    ASSERT_EQ(standard.size(), 6u);
    EXPECT_EQ(standard[0], hexBytes("02 01 01"));
    EXPECT_EQ(standard[1], der::encode(der::ItemList{cert.issuer(), der::encodeBinaryInt(cert.serial())}));
    EXPECT_EQ(standard[2], hexBytes("30 0C 06 08 2A 85 03 07 01 01 02 02 05 00"));
    EXPECT_EQ(standard[3][0], 0xA0) << "signed attributes as [0] IMPLICIT";
    EXPECT_EQ(standard[4], hexBytes("30 0C 06 08 2A 85 03 07 01 01 01 01 05 00"));
    EXPECT_EQ(der::getOctetString(standard[5]), swapSignatureHalves(value));

    const der::ItemList bank = elementsOf(signer.derEncoding(pkcs7::BANK));
    EXPECT_EQ(bank[1], der::encode(der::ItemList{emptyName, der::encodeBinaryInt(cert.serial())}));
    EXPECT_EQ(der::getOctetString(bank[5]), value);
    EXPECT_EQ(signer.signature(pkcs7::BANK), value);

    EXPECT_EQ(elementsOf(signer.derEncoding(pkcs7::CERTIFICATE))[1], standard[1]);
    EXPECT_THROW(signer.derEncoding(static_cast<pkcs7::Format>(3)), std::invalid_argument);

    const SignerInfo withoutCertificate(std::uint64_t{0x1234}, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, X509(),
                                        value, pkcs9::Attributes{}, pkcs7::STANDARD, AlgorithmId());
    const der::ItemList noCert = elementsOf(withoutCertificate.derEncoding(pkcs7::STANDARD));
    ASSERT_EQ(noCert.size(), 5u) << "no signed attributes";
    EXPECT_EQ(noCert[1], hexBytes("30 06 30 00 02 02 12 34"));
    EXPECT_THROW(withoutCertificate.derEncoding(pkcs7::CERTIFICATE), std::exception);
}

TEST(SignerInfoTest, RsaIsNeverSwappedAndKeepsItsDigest)
{
    const ByteVector value = counting(128);
    const SignerInfo signer(std::uint64_t{1}, SHA256_WITH_RSA_ENCRYPTION, X509(), value, digestOnly(),
                            pkcs7::STANDARD, SHA256);
    EXPECT_EQ(signer.serial(), hexBytes("01"));
    const der::ItemList elements = elementsOf(signer.derEncoding(pkcs7::STANDARD));
    EXPECT_EQ(elements[2], hexBytes("30 0B 06 09 60 86 48 01 65 03 04 02 01"));
    EXPECT_EQ(elements[4], hexBytes("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"));
    EXPECT_EQ(der::getOctetString(elements[5]), value);

    const SignerInfo gost(std::uint64_t{5}, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, X509(), value,
                          digestOnly(), pkcs7::STANDARD, SHA256);
    EXPECT_EQ(gost.digestAlgorithmId(), GOST_R_3411_2012_256) << "a GOST key's digest comes from its algorithm";
}

TEST(SignerInfoTest, ZeroSerialTakesTheCertificateSerial)
{
    const X509 cert = certificate("signer");
    const SignerInfo fromFields(ByteVector{0x00}, counting(64), digestOnly(), GOST_R_3410_2012_256, GOST_R_3411_2012_256,
                                cert, pkcs7::BANK);
    EXPECT_EQ(fromFields.serial(), cert.serial());
    const SignerInfo numbered(std::uint64_t{0x1234}, GOST_R_3410_2012_256, X509(), counting(64), digestOnly(),
                              pkcs7::BANK, AlgorithmId());
    EXPECT_EQ(numbered.serial(), hexBytes("12 34"));
}

TEST(SignerInfoTest, ParsingRestoresTheKeyOrderAndFindsTheCertificate)
{
    const X509 cert = certificate("signer");
    const ByteVector value = counting(64);
    const SignerInfo signer(cert, value, digestOnly(), pkcs7::STANDARD);
    const der::ItemSet certificates{certificate("cosigner").data(), cert.data()};

    const SignerInfo standard(signer.derEncoding(pkcs7::STANDARD), certificates, pkcs7::STANDARD);
    EXPECT_EQ(standard.signature(pkcs7::BANK), value);
    EXPECT_EQ(standard.serial(), cert.serial());
    EXPECT_EQ(standard.x509(), cert);
    EXPECT_EQ(standard.digest(), ByteVector(32, 0x77));
    EXPECT_EQ(standard.derEncoding(pkcs7::STANDARD), signer.derEncoding(pkcs7::STANDARD));

    const SignerInfo readAsBank(signer.derEncoding(pkcs7::STANDARD), certificates, pkcs7::BANK);
    EXPECT_EQ(readAsBank.signature(pkcs7::BANK), swapSignatureHalves(value));

    const SignerInfo bank(signer.derEncoding(pkcs7::BANK), certificates, pkcs7::BANK);
    EXPECT_EQ(bank.x509(), cert) << "the empty issuer of the bank format matches by serial";

    const SignerInfo unknownSigner(signer.derEncoding(pkcs7::STANDARD), der::ItemSet{}, pkcs7::STANDARD);
    EXPECT_TRUE(unknownSigner.x509().empty());
    EXPECT_EQ(elementsOf(unknownSigner.derEncoding(pkcs7::STANDARD))[1][2], 0x30);
    EXPECT_EQ(elementsOf(unknownSigner.derEncoding(pkcs7::STANDARD))[1][3], 0x00) << "written again with an empty issuer";
}

// Two issuers may use the same serial: the named issuer decides, so another certificate is never taken.
TEST(SignerInfoTest, CertificateIsMatchedByIssuerAndSerial)
{
    const X509 twinA = certificate("twin-a");
    const X509 twinB = certificate("twin-b");
    ASSERT_EQ(twinA.serial(), twinB.serial());
    const der::ItemSet both{twinA.data(), twinB.data()};
    for (const X509& cert : {twinA, twinB}) {
        const SignerInfo signer(cert, counting(64), digestOnly(), pkcs7::STANDARD);
        EXPECT_EQ(SignerInfo(signer.derEncoding(pkcs7::STANDARD), both, pkcs7::STANDARD).x509(), cert);
        EXPECT_TRUE(SignerInfo(signer.derEncoding(pkcs7::STANDARD), der::ItemSet{certificate("signer").data()},
                               pkcs7::STANDARD)
                        .x509()
                        .empty());
    }
    const SignerInfo bank(SignerInfo(twinB, counting(64), digestOnly(), pkcs7::BANK).derEncoding(pkcs7::BANK), both,
                          pkcs7::BANK);
    EXPECT_EQ(bank.x509(), *both.begin() == twinA.data() ? twinA : twinB) << "serial alone: the first in set order";
}

ByteVector signerInfoOf(const der::ItemList& elements) { return der::encode(elements); }

TEST(SignerInfoTest, MalformedSignerInfosAreRefused)
{
    const ByteVector version = hexBytes("02 01 01");
    const ByteVector sid = hexBytes("30 05 30 00 02 01 07");
    const ByteVector digest = GOST_R_3411_2012_256.derEncoding(false);
    const ByteVector attributes = der::encodeExplicit(digestOnly().derEncoding());
    const ByteVector algorithm = GOST_R_3410_2012_256.derEncoding(false);
    const ByteVector value = der::encode(counting(64));

    const auto containerError = [](const ByteVector& der) {
        try {
            SignerInfo(der, {}, pkcs7::STANDARD);
        } catch (const ParseCmsContainerError& error) {
            return std::string(error.what());
        } catch (...) {
            return std::string("other error");
        }
        return std::string("parsed");
    };
    const auto text = [](const char* key) {
        return std::string(pkcs::localization().message("PKCS-000002", pkcs::localization().message(key)));
    };
    EXPECT_EQ(containerError(signerInfoOf({version, sid, digest, algorithm})), text("PKCS-001001")) << "four elements";
    EXPECT_EQ(containerError(signerInfoOf({version, hexBytes("30 02 30 00"), digest, algorithm, value})),
              text("PKCS-002001"));
    EXPECT_EQ(containerError(signerInfoOf({version, sid, digest, hexBytes("A0 00"), algorithm, value})),
              text("PKCS-002002"));
    EXPECT_EQ(containerError(signerInfoOf({version, sid, digest, attributes, algorithm, der::encode(ByteVector{})})),
              text("PKCS-002003"));

    EXPECT_THROW(SignerInfo(signerInfoOf({version, hexBytes("80 01 01"), digest, algorithm, value}), {}, pkcs7::STANDARD),
                 Asn1DecodingError)
        << "subjectKeyIdentifier";
    EXPECT_THROW(SignerInfo(signerInfoOf({version, sid, digest, attributes, algorithm, value, hexBytes("A1 00")}), {},
                            pkcs7::STANDARD),
                 UnknownAlgorithm)
        << "unsigned attributes shift the elements";
    EXPECT_THROW(SignerInfo(signerInfoOf({version, sid, hexBytes("30 04 06 02 2A 03"), algorithm, value}), {},
                            pkcs7::STANDARD),
                 UnknownAlgorithm);
    EXPECT_THROW(SignerInfo(hexBytes("31 00"), {}, pkcs7::STANDARD), Asn1DecodingError);
}

}  // namespace
