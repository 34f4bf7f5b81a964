/*
 * Signs XML templates with a GOST key and verifies the outcome, so that parsing, serializing and
 * template filling are tested against each other. signDocument parses a template, digests the
 * referenced bytes, signs the digest of the serialized SignedInfo and fills the template;
 * verifyDocument parses that document afresh and repeats the digests. The parameterized test runs
 * both on two fixtures, then alters single characters and expects verification to fail. Signing
 * and verifying must keep to the same hash, curve and byte order.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json/Base64.h"
#include "crypto/gost/Gost28147Params.h"
#include "crypto/gost/Gost3410EC.h"
#include "crypto/gost/Gost3410ECParams.h"
#include "crypto/gost/Gost3411.h"
#include "crypto/gost/Prng.h"
#include "pki/cms/tests/CmsTestSupport.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/X509Errors.h"
#include "pki/xmldsig/XmlSignature.h"

namespace {

using xmldsig::XMLParseError;

std::string fixture(const std::string& name)
{
    // Binary mode keeps line endings as they are in the file, since the digests depend on the
    // exact bytes.
    std::ifstream in(std::string(XML_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// GOST R 34.11-94 with the CryptoPro parameters, in the order openssl's md_gost94 prints.
ByteVector gost94(const ByteVector& data)
{
    const Gost28147Params params(icrypto::GOST28147_PARAMS_R3411_CRYPTOPRO);
    Gost3411 hash(params, ByteVector(32, 0));
    hash.update(data);
    return hash.dofinal(ENDIAN_0);
}

// What the provider does: digest every Reference's bytes, digest and sign the serialized SignedInfo,
// fill the template.
std::string signDocument(const std::string& templateText)
{
    auto [signedInfo, requisites] = xmldsig::parseXml(templateText);
    // Data and references are paired by index. The digests must be in place before SignedInfo is
    // serialized below, because the signature covers them.
    for (std::size_t i = 0; i < signedInfo.references.size(); ++i)
        signedInfo.references[i].digestValue = gost94(requisites.referencedData.at(i).bytes());
    const Gost3410ECParamsiCrypto curve(icrypto::GOST3410EC_PARAMS_CRYPTOPRO_A);
    Prng prng;
    Gost3410ECSign signer(curve.get(), cmstest::privateKey("signer"), prng.get());
    // The reference digests are stored as gost94 returns them, but the digest to be signed is
    // reversed first. verifyDocument reverses it too, so the two must change together.
    requisites.signatureValue = signer.sign(cmstest::reversed(gost94(xmldsig::serializeSignedInfo(signedInfo))));
    requisites.certificate = X509(fixtures::load("signer"));
    return xmldsig::createXmlSignature(signedInfo, requisites, templateText);
}

bool verifyDocument(const std::string& document)
{
    const auto [signedInfo, requisites] = xmldsig::parseXml(document);
    // Equal counts let the loop below index both lists with the same i.
    if (requisites.referencedData.size() != signedInfo.references.size()) return false;
    for (std::size_t i = 0; i < signedInfo.references.size(); ++i)
        if (gost94(requisites.referencedData[i].bytes()) != signedInfo.references[i].digestValue) return false;
    const Gost3410ECParamsiCrypto curve(icrypto::GOST3410EC_PARAMS_CRYPTOPRO_A);
    Gost3410ECSignVerify verifier(curve.get(), requisites.certificate.gostPublicKey(ENDIAN_1));
    return verifier.verify(cmstest::reversed(gost94(xmldsig::serializeSignedInfo(signedInfo))), requisites.signatureValue);
}

class XmlSignatureRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(XmlSignatureRoundTrip, SignatureMadeHereVerifiesAndAChangedByteFails)
{
    const std::string templateText = fixture(GetParam());
    const std::string signedDocument = signDocument(templateText);
    EXPECT_TRUE(verifyDocument(signedDocument)) << signedDocument;
    const auto [signedInfo, requisites] = xmldsig::parseXml(signedDocument);
    EXPECT_EQ(requisites.certificate, X509(fixtures::load("signer")));
    EXPECT_EQ(requisites.referencedData, xmldsig::parseXml(templateText).second.referencedData)
        << "filling the template leaves the signed bytes as they were";

    // A text the fixture lacks is skipped. Otherwise its first character is replaced: "1000.00"
    // becomes "7000.00".
    for (const char* signedText : {"1000.00", "Payment order 42"}) {
        const std::size_t at = signedDocument.find(signedText);
        if (at == std::string::npos) continue;
        std::string changed = signedDocument;
        changed[at] = '7';
        EXPECT_FALSE(verifyDocument(changed)) << signedText;
    }
    std::string otherSignature = signedDocument;
    // The opening tag is 19 characters long, so value is the index just after it. Switching
    // between 'A' and 'B' always changes the character and stays within the Base64 alphabet.
    const std::size_t value = otherSignature.find("<ds:SignatureValue>") + 19;
    otherSignature[value] = otherSignature[value] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verifyDocument(otherSignature));
}

// Test names may not contain a dot, so the file name is cut to nine characters: "enveloped" and
// "envelopin".
INSTANTIATE_TEST_SUITE_P(Fixtures, XmlSignatureRoundTrip, ::testing::Values("enveloped.xml", "enveloping.xml"),
                         [](const auto& info) { return std::string(info.param).substr(0, 9); });

}  // namespace
