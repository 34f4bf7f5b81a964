#include <gtest/gtest.h>

#include <stdexcept>

#include "pki/asn1/Asn1Error.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/Tlv.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/Pem.h"
#include "pki/x509/X509Errors.h"

namespace {

Pkcs10::Info gostInfo()
{
    Pkcs10::Info info;
    info.subject.commonName = "Request";
    info.subject.country = "RU";
    info.publicKeyInfo = {GOST_R_3410_2012_256, ObjectIdentifier("1.2.643.2.2.35.1"), PublicKey(ByteVector(64, 7))};
    info.extensions.keyUsage = {digitalSignature | keyAgreement, false};
    info.extensions.extendedKeyUsage = {{ObjectIdentifier("1.3.6.1.5.5.7.3.2"), ObjectIdentifier("1.3.6.1.5.5.7.3.4")}, true};
    info.extensions.certificatePolicy = {{ObjectIdentifier("1.2.643.100.113.1")}, false};
    info.extensions.basicConstraints = {true, false, true};
    info.extensions.includeSubjSignTool = true;
    info.extensions.subjSignTool = "Tool";
    info.extensions.customExtensions = {Extension{ObjectIdentifier("1.2.3.4"), hexBytes("05 00"), true}};
    return info;
}

ByteVector replaceAttributes(const ByteVector& request, const ByteVector& attributes)
{
    der::ItemList parts = der::getSequense(request);
    der::ItemList info = der::getSequense(parts[0]);
    info[3] = attributes;
    parts[0] = der::encode(info);
    return der::encode(parts);
}

TEST(Pkcs10, BuildsParsesAndRebuilds)
{
    const Pkcs10::Info info = gostInfo();
    const ByteVector toSign = info.data();
    const Pkcs10 built(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, toSign, ByteVector(64, 0x5A));
    EXPECT_EQ(built.certRequestInfo(), toSign);
    const ByteVector der = built.data();
    const Pkcs10 parsed(der);
    EXPECT_EQ(parsed.data(), der);
    EXPECT_EQ(parsed.signAlgorithmOid(), "1.2.643.7.1.1.3.2");
    EXPECT_EQ(parsed.signature(), ByteVector(64, 0x5A));
    EXPECT_EQ(parsed.subject().commonName, "Request");
    EXPECT_EQ(parsed.subject().country, "RU");

    const Pkcs10::PublicKeyInfo key = parsed.publicKeyInfo();
    EXPECT_EQ(key.algorithm.name(), "GOST R 34.10-2012-256");
    EXPECT_EQ(key.paramSet.toString(), "1.2.643.2.2.35.1");
    EXPECT_EQ(key.key.gostKey(), ByteVector(64, 7));
    // SubjectPublicKeyInfo parameters: parameter set, then the 2012-256 digest
    EXPECT_EQ(hexText(der::getSequense(der::getSequense(der::encode(key)).at(0)).at(1)),
              "30 13 06 07 2A 85 03 02 02 23 01 06 08 2A 85 03 07 01 01 02 02");

    const Extensions ext = parsed.extensions();
    EXPECT_EQ(ext.keyUsage, (std::pair<std::int32_t, bool>{digitalSignature | keyAgreement, false}));
    EXPECT_EQ(ext.extendedKeyUsage.first, info.extensions.extendedKeyUsage.first);
    EXPECT_TRUE(ext.extendedKeyUsage.second);
    EXPECT_EQ(ext.certificatePolicy.first, info.extensions.certificatePolicy.first);
    EXPECT_TRUE(ext.basicConstraints.present);
    EXPECT_FALSE(ext.basicConstraints.isCa);
    EXPECT_TRUE(ext.basicConstraints.critical);
    EXPECT_TRUE(ext.includeSubjSignTool);
    EXPECT_EQ(ext.subjSignTool, "Tool");
    ASSERT_EQ(ext.customExtensions.size(), 1u);
    EXPECT_EQ(ext.customExtensions[0].oid, ObjectIdentifier("1.2.3.4"));
    EXPECT_TRUE(ext.customExtensions[0].critical);
}

TEST(Pkcs10, KeyParametersFollowTheSubjectKeyInfoRule)
{
    struct Case {
        AlgorithmId algorithm;
        const char* paramSet;
        const char* parameters;
    };
    const Case cases[] = {
        {GOST_R_3410_2001, "1.2.643.2.2.35.1", "30 12 06 07 2A 85 03 02 02 23 01 06 07 2A 85 03 02 02 1E 01"},
        {GOST_R_3410_2012_256, "1.2.643.7.1.2.1.1.1",
         "30 15 06 09 2A 85 03 07 01 02 01 01 01 06 08 2A 85 03 07 01 01 02 02"},
        {GOST_R_3410_2012_512, "1.2.643.7.1.2.1.2.1",
         "30 15 06 09 2A 85 03 07 01 02 01 02 01 06 08 2A 85 03 07 01 01 02 03"},
        // no curve: the digest set must not stand where a reader looks for the curve
        {GOST_R_3410_2001, "", "30 00"},
        {GOST_R_3410_2012_256, "", "30 00"},
        {GOST_R_3410_2012_512, "", "30 00"},
    };
    for (const Case& c : cases) {
        const Pkcs10::PublicKeyInfo key{c.algorithm, ObjectIdentifier(c.paramSet), PublicKey(ByteVector(64, 3))};
        EXPECT_EQ(hexText(der::getSequense(der::getSequense(der::encode(key)).at(0)).at(1)), c.parameters)
            << c.algorithm.name() << " " << c.paramSet;
    }
}

TEST(Pkcs10, RsaKeysAndSignatureAlgorithmParameters)
{
    Pkcs10::Info info;
    info.subject.commonName = "RSA";
    info.publicKeyInfo = {RSA_ENCRYPTION, ObjectIdentifier(), PublicKey(RsaPublicKey{hexBytes("00 C1 02 03"), 65537})};
    info.extensions.keyUsage = {keyEncipherment, false};
    const ByteVector der = Pkcs10(SHA256_WITH_RSA_ENCRYPTION, info.data(), hexBytes("01 02")).data();
    const der::ItemList parts = der::getSequense(der);
    EXPECT_EQ(hexText(parts[1]), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");
    const Pkcs10::PublicKeyInfo key = Pkcs10(der).publicKeyInfo();
    EXPECT_EQ(key.algorithm.name(), "RSA encryption");
    EXPECT_TRUE(key.paramSet.empty());
    EXPECT_EQ(key.key.rsaKey(), (RsaPublicKey{hexBytes("00 C1 02 03"), 65537}));
    EXPECT_EQ(hexText(der::getSequense(der::encode(key)).at(0)), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
}

TEST(Pkcs10, ExtensionEdgeCases)
{
    const ByteVector der = Pkcs10(GOST_R_3410_2012_256, gostInfo().data(), ByteVector(64)).data();
    // nothing set: the empty extension list is refused
    EXPECT_THROW(Pkcs10(replaceAttributes(der, der::encode(Extensions{}))).extensions(), Asn1DecodingError);
    // no attributes at all: the default
    const Extensions none = Pkcs10(replaceAttributes(der, hexBytes("A0 00"))).extensions();
    EXPECT_EQ(none.keyUsage.first, 0);
    EXPECT_FALSE(none.basicConstraints.present);
    EXPECT_TRUE(none.customExtensions.empty());
    // basic constraints holding only a path length read as CA
    Extensions pathLength;
    pathLength.customExtensions = {Extension{BASIC_CONSTRAINTS_OID, hexBytes("30 03 02 01 00"), false}};
    EXPECT_TRUE(Pkcs10(replaceAttributes(der, der::encode(pathLength))).extensions().basicConstraints.isCa);
    // a later extension of the same kind replaces the earlier one
    Extensions twice;
    twice.customExtensions = {Extension{KEY_USAGE_OID, hexBytes("03 02 07 80"), false},
                              Extension{KEY_USAGE_OID, hexBytes("03 02 01 06"), true}};
    EXPECT_EQ(Pkcs10(replaceAttributes(der, der::encode(twice))).extensions().keyUsage,
              (std::pair<std::int32_t, bool>{keyCertSign | cRLSign, true}));
    // a challenge password alone is read as if it were the extension request
    const ByteVector challenge = hexBytes("A0 16 30 14 06 09 2A 86 48 86 F7 0D 01 09 07 31 07 0C 05 73 65 63 72 74");
    EXPECT_THROW(Pkcs10(replaceAttributes(der, challenge)).extensions(), Asn1DecodingError);
}

TEST(Pkcs10, RefusesMalformedRequests)
{
    const ByteVector der = Pkcs10(GOST_R_3410_2012_256, gostInfo().data(), ByteVector(64)).data();
    der::ItemList parts = der::getSequense(der);
    EXPECT_THROW(Pkcs10(der::encode(der::ItemList{parts[0], parts[1]})), ParsePkcs10Error);
    der::ItemList info = der::getSequense(parts[0]);
    EXPECT_THROW(Pkcs10(der::encode(der::ItemList{der::encode(der::ItemList{info[0], info[1], info[2]}), parts[1], parts[2]})),
                 ParsePkcs10Error);
    EXPECT_THROW(Pkcs10(GOST_R_3410_2012_256, der::encode(der::ItemList{info[0]}), {}), ParsePkcs10Error);
    // an unknown signature algorithm (ecdsa-with-SHA256)
    EXPECT_THROW(Pkcs10(der::encode(der::ItemList{parts[0], hexBytes("30 0A 06 08 2A 86 48 CE 3D 04 03 02"), parts[2]})),
                 UnknownAlgorithm);
    // a key SEQUENCE of three elements, an unknown key algorithm, an RSA key without exponent
    info[2] = der::encode(der::ItemList{der::getSequense(info[2]).at(0), der::getSequense(info[2]).at(1), hexBytes("05 00")});
    EXPECT_THROW(Pkcs10(der::encode(der::ItemList{der::encode(info), parts[1], parts[2]})).publicKeyInfo(), ParsePkcs10Error);
    info[2] = der::encode(der::ItemList{hexBytes("30 09 06 07 2A 86 48 CE 3D 02 01"), der::encode(ByteVector{1}, 0)});
    EXPECT_THROW(Pkcs10(der::encode(der::ItemList{der::encode(info), parts[1], parts[2]})).publicKeyInfo(), UnknownAlgorithm);
    info[2] = der::encode(der::ItemList{RSA_ENCRYPTION.derEncoding(false),
                                        der::encode(der::encode(der::ItemList{der::encode(std::uint64_t{5})}), 0)});
    EXPECT_THROW(Pkcs10(der::encode(der::ItemList{der::encode(info), parts[1], parts[2]})).publicKeyInfo(), std::out_of_range);
    EXPECT_THROW(Pkcs10(hexBytes("30 80 00 00")), Asn1DecodingError);
}

TEST(Pkcs10, PemForms)
{
    const ByteVector der = Pkcs10(GOST_R_3410_2012_256, gostInfo().data(), ByteVector(64)).data();
    const std::string base64 = [&] {
        const ByteVector pem = conv::x509_to_pem(der);  // certificate markers, same Base64 lines
        std::string text(pem.begin(), pem.end());
        text = text.substr(text.find('\n') + 1);
        return text.substr(0, text.rfind("-----END"));
    }();
    const std::string forms[] = {
        pkcs10::BEGIN_CERTIFICATE_REQUEST + "\n" + base64 + pkcs10::END_CERTIFICATE_REQUEST,
        pkcs10::BEGIN_CERTIFICATE_REQUEST + "\r\n" + base64 + pkcs10::END_CERTIFICATE_REQUEST + "\r\n",
        pkcs10::BEGIN_NEW_CERTIFICATE_REQUEST + "\n" + base64 + pkcs10::END_NEW_CERTIFICATE_REQUEST + "\n",
    };
    for (const std::string& form : forms) {
        const ByteVector bytes(form.begin(), form.end());
        EXPECT_TRUE(pkcs10::isPemFormat(bytes));
        EXPECT_EQ(pkcs10::pem_to_der(bytes), der);
    }
    EXPECT_FALSE(pkcs10::isPemFormat(der));
    EXPECT_THROW(pkcs10::pem_to_der(der), std::invalid_argument);
    const std::string shortText = pkcs10::BEGIN_CERTIFICATE_REQUEST + "AAAA";
    EXPECT_THROW(pkcs10::pem_to_der(ByteVector(shortText.begin(), shortText.end())), std::length_error);
}

}  // namespace
