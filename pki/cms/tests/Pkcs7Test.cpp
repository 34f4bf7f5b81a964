#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "CmsTestSupport.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Tlv.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs7.h"

namespace {

using cmstest::certificate;

const ByteVector DATA_OID_DER = der::encode(pkcs9::oid::DATA);

SignerInfo signer(const X509& cert, std::uint8_t fill, const pkcs9::Attributes& extra = {})
{
    pkcs9::Attributes attributes = extra;
    attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, fill)));
    return SignerInfo(cert, ByteVector(64, fill), attributes, pkcs7::STANDARD);
}

// The SignedData elements of an encoded ContentInfo.
der::ItemList signedData(const ByteVector& contentInfo)
{
    return der::getSequense(Tlv(der::getSequense(contentInfo).at(1)).value());
}

TEST(Pkcs7Test, BuiltContainersAreDetachedUntilContentIsSet)
{
    Pkcs7 container(std::vector<SignerInfo>{signer(certificate("signer"), 1)}, pkcs7::STANDARD);
    EXPECT_TRUE(container.content().empty());
    EXPECT_EQ(container.contentType(), DATA_OID_DER);
    EXPECT_EQ(signedData(container.derEncoding(false)).at(2), der::encode(der::ItemList{DATA_OID_DER}));

    container.setContent(ByteVector{'a', 'b'});
    EXPECT_EQ(container.content(), (ByteVector{'a', 'b'}));
    EXPECT_EQ(signedData(container.derEncoding(false)).at(2),
              hexBytes("30 11 06 09 2A 86 48 86 F7 0D 01 07 01 A0 04 04 02 61 62"));
    const der::ItemList elements = signedData(container.derEncoding(false));
    EXPECT_EQ(elements.at(0), hexBytes("02 01 01"));
    EXPECT_EQ(elements.at(1), hexBytes("31 0E 30 0C 06 08 2A 85 03 07 01 01 02 02 05 00"));
}

TEST(Pkcs7Test, ModeFlagChoosesTheFormat)
{
    const ByteVector value(64, 4);
    const Pkcs7 bank(std::uint64_t{0x1234}, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, X509(), value,
                     pkcs9::Attributes{}, true, AlgorithmId());
    EXPECT_EQ(bank.format(), pkcs7::BANK);
    ASSERT_EQ(bank.signerInfos().size(), 1u);
    EXPECT_EQ(bank.signerInfos()[0].serial(), hexBytes("12 34"));
    EXPECT_EQ(bank.signerInfos()[0].digestAlgorithmId(), GOST_R_3411_2012_256);

    const X509 cert = certificate("signer");
    const Pkcs7 standard(std::uint64_t{0x1234}, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, cert, value,
                         pkcs9::Attributes{}, false, AlgorithmId());
    EXPECT_EQ(standard.format(), pkcs7::STANDARD);
    EXPECT_EQ(standard.signerInfos()[0].serial(), cert.serial()) << "the number counts only without a certificate";
    EXPECT_EQ(standard.certificates(), der::ItemSet{cert.data()});
}

TEST(Pkcs7Test, CertificatesDependOnFormatAndRequest)
{
    const X509 cert = certificate("signer");
    const Pkcs7 standard(std::vector<SignerInfo>{signer(cert, 1)}, pkcs7::STANDARD);
    EXPECT_EQ(signedData(standard.derEncoding(true)).at(3), der::encodeExplicit(der::encode(der::ItemSet{cert.data()})));
    EXPECT_EQ(signedData(standard.derEncoding(false)).size(), 4u);

    for (const pkcs7::Format format : {pkcs7::BANK, pkcs7::CERTIFICATE}) {
        const Pkcs7 other(std::vector<SignerInfo>{signer(cert, 1)}, format);
        EXPECT_TRUE(other.certificates().empty());
        EXPECT_EQ(signedData(other.derEncoding(true)).size(), 4u) << format;
    }

    Pkcs7 noCertificates(std::vector<SignerInfo>{}, pkcs7::BANK);
    noCertificates.addSignerInfo(SignerInfo(std::uint64_t{9}, GOST_R_3410_2012_256, X509(), ByteVector(64, 3),
                                            pkcs9::Attributes{}, pkcs7::BANK, AlgorithmId()));
    EXPECT_EQ(signedData(noCertificates.derEncoding(true)).at(3), hexBytes("A0 00"));
}

TEST(Pkcs7Test, SetsKeepOneOfEachEncodingInByteOrder)
{
    const SignerInfo first = signer(certificate("signer"), 0xEE);
    const SignerInfo second = signer(certificate("cosigner"), 0x11);
    const Pkcs7 container(std::vector<SignerInfo>{first, second, first}, pkcs7::STANDARD);
    const der::ItemList elements = signedData(container.derEncoding(true));
    EXPECT_EQ(der::getSet(elements.at(1)).size(), 1u) << "one digest algorithm";
    const der::ItemSet signers = der::getSet(elements.at(4));
    EXPECT_EQ(signers.size(), 2u) << "identical SignerInfos once";

    const Pkcs7 parsed(container.derEncoding(true), pkcs7::STANDARD);
    ASSERT_EQ(parsed.signerInfos().size(), 2u);
    EXPECT_EQ(parsed.signerInfos()[0].derEncoding(pkcs7::STANDARD), *signers.begin()) << "byte order, not input order";
}

TEST(Pkcs7Test, BareSignedDataParsesAndVersionIsNotKept)
{
    const Pkcs7 container(std::vector<SignerInfo>{signer(certificate("signer"), 1)}, pkcs7::STANDARD);
    der::ItemList elements = signedData(container.derEncoding(true));
    elements[0] = hexBytes("02 01 05");
    const Pkcs7 bare(der::encode(elements), pkcs7::STANDARD);
    EXPECT_EQ(bare.signerInfos().size(), 1u);
    EXPECT_EQ(bare.derEncoding(true), container.derEncoding(true));
}

TEST(Pkcs7Test, MalformedContainersAreRefused)
{
    const Pkcs7 container(std::vector<SignerInfo>{signer(certificate("signer"), 1)}, pkcs7::STANDARD);
    const der::ItemList elements = signedData(container.derEncoding(true));

    const ByteVector enveloped = der::encode(der::ItemList{der::encode(pkcs9::oid::ENVELOPED_DATA),
                                                           der::encodeExplicit(der::encode(der::ItemList{der::encode(elements)}))});
    EXPECT_THROW(Pkcs7(enveloped, pkcs7::STANDARD), ParseCmsContainerError) << "another content type";
    EXPECT_THROW(Pkcs7(der::encode(der::ItemList{elements[0], elements[1], elements[2]}), pkcs7::STANDARD),
                 ParseCmsContainerError);
    EXPECT_THROW(Pkcs7(der::encode(der::ItemList{elements[0], elements[1], elements[2], elements[3]}), pkcs7::STANDARD),
                 std::out_of_range)
        << "certificates and nothing after them";

    struct Case {
        const char* name;
        der::ItemList items;
    };
    const Case cases[] = {
        {"digest algorithms not a set", {elements[0], hexBytes("30 00"), elements[2], elements[4]}},
        {"empty digest algorithms", {elements[0], hexBytes("31 00"), elements[2], elements[4]}},
        {"empty content info", {elements[0], elements[1], hexBytes("30 00"), elements[4]}},
        {"CRLs where the signers stand", {elements[0], elements[1], elements[2], elements[3], hexBytes("A1 00")}},
        {"empty signer set", {elements[0], elements[1], elements[2], hexBytes("31 00")}},
    };
    for (const Case& c : cases) EXPECT_THROW(Pkcs7(der::encode(c.items), pkcs7::STANDARD), Asn1DecodingError) << c.name;
    EXPECT_THROW(Pkcs7(hexBytes("31 00"), pkcs7::STANDARD), Asn1DecodingError);
}

TEST(Pkcs7Test, ContentReferencesNameEverySigner)
{
    pkcs9::Attributes withIdentifier;
    withIdentifier.insert(pkcs9::oid::CONTENT_IDENTIFIER, der::encode(ByteVector{'i', 'd'}));
    Pkcs7 container(std::vector<SignerInfo>{signer(certificate("signer"), 1, withIdentifier),
                                            signer(certificate("cosigner"), 2, withIdentifier)},
                    pkcs7::STANDARD);
    const der::ItemSet references = pkcs9::contentReference({container.derEncoding(true)}, false);
    ASSERT_EQ(references.size(), 2u);
    const der::ItemList first = der::getSequense(*references.begin());
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], DATA_OID_DER);
    EXPECT_EQ(first[1], der::encode(ByteVector{'i', 'd'}));

    Pkcs7 withoutIdentifier(std::vector<SignerInfo>{signer(certificate("signer"), 1)}, pkcs7::STANDARD);
    EXPECT_THROW(pkcs9::contentReference({withoutIdentifier.derEncoding(true)}, false), pkcs9::NoAttribute);
    EXPECT_THROW(pkcs9::contentReference({hexBytes("30 03 02 01 01")}, true), ParseCmsContainerError);
}

}  // namespace
