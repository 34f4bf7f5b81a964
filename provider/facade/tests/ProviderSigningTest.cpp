// Signing, verification, certificates and requests through the provider, over a store whose key
// really signs; OpenSSL with the GOST engine checks what the provider produces.
#include "crypto/testing/OpensslTool.h"
#include "pki/cms/Pkcs7.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/SoftwareStore.h"
#include "provider/testing/StubDevice.h"
#include "provider/testing/XmlDocuments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace
{

using cryptotest::Bytes;

const ByteVector CERT_ID{0x0C, 0x01};

class ProviderSigning : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fakedetection::setReaders({{"reader", [this] { return std::shared_ptr<KeyStore>(store); }}});
        provider.selectKeyStore(0, "S", false);
        provider.setKey("soft");
    }
    void TearDown() override { fakedetection::reset(); }

    std::string path(const char* name) const { return "'" + dir.file(name).string() + "'"; }

    // A test CA issues the store's key a certificate from the store's own request.
    X509 issueCertificate()
    {
        Extensions extensions;
        SubjectDN subject;
        subject.commonName = "Provider key";
        subject.country = "RU";
        const auto key = store->findKeyByAlias("soft", true);
        cryptotest::writeFile(dir.file("req.der"),
                              store->createPkcs10(*key, subject, extensions, true, GOST_R_3411_1994));
        cryptotest::run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " + path("ca.key") +
                        " 2>/dev/null");
        cryptotest::run("openssl req -engine gost -x509 -new -key " + path("ca.key") +
                        " -subj '/CN=Test CA' -days 2 -out " + path("ca.pem") + " 2>/dev/null");
        cryptotest::run("openssl x509 -engine gost -req -inform DER -in " + path("req.der") + " -CA " + path("ca.pem") +
                        " -CAkey " + path("ca.key") + " -set_serial 77 -days 2 -outform DER -out " +
                        path("user.der") + " 2>/dev/null");
        return X509(CERT_ID, cryptotest::readFile(dir.file("user.der")));
    }

    void withCertificate()
    {
        store->issued = issueCertificate();
        store->certificatesOnDevice[1] = {store->issued};
    }

    // openssl cms -verify of a DER CMS against the test CA; detached content from the file "content".
    bool opensslVerifies(const Bytes& cms, bool detached, const std::string& options = "")
    {
        cryptotest::writeFile(dir.file("cms.der"), cms);
        try {
            cryptotest::run("openssl cms -verify -engine gost -binary -inform DER -purpose any -out /dev/null -in " +
                            path("cms.der") + " -CAfile " + path("ca.pem") + " " +
                            (detached ? "-content " + path("content") : std::string()) + " " + options +
                            " >/dev/null 2>&1");
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    DataForSign item(bool attached) const
    {
        DataForSign data;
        data.dataForSign = content;
        data.attached = attached;
        data.addSigningTime = true;
        data.addSigningCertV2 = true;
        data.addContentIdentifier = true;
        data.addUserCertificate = true;
        return data;
    }

    cryptotest::TempDir dir;
    std::shared_ptr<SoftwareStore> store = std::make_shared<SoftwareStore>("S");
    CryptoProviderRU provider;
    Bytes content = cryptotest::pseudoRandomBytes(900, 5);
};

TEST_F(ProviderSigning, StandardCmsPassesOpensslAndTheProvidersOwnCheck)
{
    withCertificate();
    cryptotest::writeFile(dir.file("content"), content);
    const auto signatures = provider.cmsSign({item(true), item(false)}, false);
    ASSERT_EQ(signatures.size(), 2u);
    for (const auto* options : {"", "-cades"}) {
        EXPECT_TRUE(opensslVerifies(signatures[0], false, options)) << options;
        EXPECT_TRUE(opensslVerifies(signatures[1], true, options)) << options;
    }
    const Pkcs7 attached(signatures[0], pkcs7::STANDARD);
    EXPECT_EQ(attached.content(), content);
    const auto attributes = attached.signerInfos().at(0).attributes();
    EXPECT_TRUE(attributes.contains(pkcs9::oid::SIGNING_TIME));
    EXPECT_TRUE(attributes.contains(pkcs9::oid::SIGNING_CERTIFICATE_V2));
    const auto identifier = attributes.getSingleValue(pkcs9::oid::CONTENT_IDENTIFIER);
    const ByteVector serial = store->issued.serial();
    EXPECT_NE(std::search(identifier.begin(), identifier.end(), serial.begin(), serial.end()), identifier.end());

    // The provider checks the carried certificate, whatever key the caller passes.
    const PublicKey unrelated(Bytes(64, 7));
    EXPECT_TRUE(provider.verifyAttachedSign(signatures[0], "std", false, unrelated, crypto_pro_param::A));
    EXPECT_TRUE(provider.verifyDetachedSign(content, signatures[1], "std", false, unrelated, crypto_pro_param::A));
    Bytes other = content;
    other[10] ^= 1;
    EXPECT_FALSE(provider.verifyDetachedSign(other, signatures[1], "std", false, unrelated, crypto_pro_param::A));
    // One changed byte of the signature value (it ends the encoding) gives false.
    Bytes changed = signatures[1];
    changed[changed.size() - 3] ^= 1;
    EXPECT_FALSE(opensslVerifies(changed, true));
    EXPECT_FALSE(provider.verifyDetachedSign(content, changed, "std", false, unrelated, crypto_pro_param::A));
}

TEST_F(ProviderSigning, CoSignatureKeepsTheFirstValid)
{
    withCertificate();
    cryptotest::writeFile(dir.file("content"), content);
    const auto first = provider.cmsSign({item(true)}, false).at(0);
    DataForSign second = item(true);
    second.cmsSign = first;
    const auto joined = provider.cmsSign({second}, false).at(0);
    const Pkcs7 both(joined, pkcs7::STANDARD);
    EXPECT_EQ(both.signerInfos().size(), 2u);
    EXPECT_EQ(both.content(), content);
    EXPECT_TRUE(opensslVerifies(joined, false, "-cades"));
    EXPECT_TRUE(provider.verifyAttachedSign(joined, "std", false, PublicKey(), ""));

    // Other content than the CMS it joins is refused.
    second.dataForSign[0] ^= 1;
    EXPECT_THROW(provider.cmsSign({second}, false), std::invalid_argument);
}

TEST_F(ProviderSigning, InternetBankingModeSignsByExternalIdAndVerifiesWithTheKey)
{
    withCertificate();
    DataForSign data = item(true);
    data.addUserCertificate = false;
    const auto cms = provider.cmsSign({data}, true).at(0);
    EXPECT_EQ(store->certificateLookups, 0);
    const Pkcs7 parsed(cms, pkcs7::BANK);
    EXPECT_TRUE(parsed.certificates().empty());
    EXPECT_EQ(parsed.signerInfos().at(0).serial(), (ByteVector{0x01, 0x02}));
    // Without a certificate there is no signing-certificate attribute, and no error.
    EXPECT_FALSE(parsed.signerInfos().at(0).attributes().contains(pkcs9::oid::SIGNING_CERTIFICATE_V2));

    const PublicKey key = provider.getPublicKey(true);
    EXPECT_TRUE(provider.verifyAttachedSign(cms, "std", true, key, crypto_pro_param::A));
    EXPECT_FALSE(provider.verifyDetachedSign(Bytes(3, 1), cms, "std", true, key, crypto_pro_param::A));

    // Raw signatures of the mode verify with the same key.
    const auto raw = provider.rawSign({content}, true, {});
    EXPECT_TRUE(provider.verifyRawSign(content, raw.at(0), key, "1.2.643.2.2.3", crypto_pro_param::A, "std", true));
    EXPECT_FALSE(provider.verifyRawSign(Bytes(1, 0), raw.at(0), key, "1.2.643.2.2.3", crypto_pro_param::A, "std", true));
}

TEST_F(ProviderSigning, StandardModeTakesTheStoresCertificateOnce)
{
    // Without a certificate anywhere the external id signs.
    const auto withoutCertificate = provider.cmsSign({item(false)}, false).at(0);
    EXPECT_EQ(Pkcs7(withoutCertificate, pkcs7::STANDARD).signerInfos().at(0).serial(), (ByteVector{0x01, 0x02}));
    EXPECT_EQ(store->certificateLookups, 1);

    withCertificate();
    provider.cmsSign({item(false)}, false);
    provider.cmsSign({item(false)}, false);
    EXPECT_EQ(store->certificateLookups, 2);
    EXPECT_EQ(provider.getCertificate(), store->issued);
}

TEST_F(ProviderSigning, SignByCertificateAndRawSignAgree)
{
    withCertificate();
    cryptotest::writeFile(dir.file("content"), content);
    provider.forgetKey();
    const auto byCertificate = provider.signByCertificate(CERT_ID, {item(false)}, false).at(0);
    EXPECT_EQ(provider.getKeyInfo().keyAlias, "soft");
    EXPECT_EQ(store->signedByCertificate, 0);
    EXPECT_TRUE(opensslVerifies(byCertificate, true, "-cades"));

    // The raw signature over the same signed attributes verifies with the certificate's key.
    const SignerInfo signer = Pkcs7(byCertificate, pkcs7::STANDARD).signerInfos().at(0);
    const ByteVector signedBytes = signer.attributes().derEncoding();
    const PublicKey key = store->issued.publicKey(ENDIAN_0);
    const auto raw = provider.rawSign({signedBytes}, false, {}).at(0);
    for (const auto& signature : {raw, signer.signature(pkcs7::STANDARD)})
        EXPECT_TRUE(provider.verifyRawSign(signedBytes, signature, key, "1.2.643.2.2.3", crypto_pro_param::A, "std",
                                           false));

    // A store without the key signs by the certificate and leaves the current key alone.
    store->ownsIssuedKey = false;
    provider.forgetKey();
    const auto signedByStore = provider.signByCertificate(CERT_ID, {item(false)}, false).at(0);
    EXPECT_EQ(store->signedByCertificate, 1);
    EXPECT_THROW(provider.getKeyInfo(), KeyNotSelected);
    EXPECT_TRUE(opensslVerifies(signedByStore, true, "-cades"));
    EXPECT_THROW(provider.signByCertificate(ByteVector{9}, {item(false)}, false), CertificateNotFound);
}

TEST_F(ProviderSigning, XmlSignedThenVerifiedUntilAReferencedByteChanges)
{
    withCertificate();
    const std::string document =
        "<?xml version=\"1.0\"?>\n<doc>\n  <data   id='1'>payment 100</data>\n"
        "  <ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#gostr3411\"/>"
        "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue/></ds:Signature>\n"
        "</doc>";
    provider.forgetKey();
    const std::string signedXml = provider.xmlSign(CERT_ID, document);
    EXPECT_EQ(provider.getKeyInfo().keyAlias, "soft");
    EXPECT_EQ(signedXml.find("AAAA"), std::string::npos) << signedXml;
    EXPECT_TRUE(provider.verifyXmlSignature(signedXml, "std")) << signedXml;

    std::string changed = signedXml;
    changed.replace(changed.find("payment 100"), 11, "payment 900");
    EXPECT_FALSE(provider.verifyXmlSignature(changed, "std"));
    EXPECT_THROW(provider.verifyXmlSignature("<doc/>", "std"), XMLParseError);
    // Two references over the one enveloped object: not each of them covers bytes of its own.
    std::string twoReferences = signedXml;
    const auto reference = twoReferences.find("<ds:Reference");
    const auto referenceEnd = twoReferences.find("</ds:Reference>") + 15;
    twoReferences.insert(referenceEnd, twoReferences.substr(reference, referenceEnd - reference));
    try {
        EXPECT_FALSE(provider.verifyXmlSignature(twoReferences, "std"));
    } catch (const XMLParseError&) {
    }
    EXPECT_THROW(provider.xmlSign(CERT_ID, "<doc><!-- open</doc>"), XMLParseError);
}

// Many references over the same parts: each gets the digest of its own bytes (a part is hashed once), so the
// document verifies until one referenced byte changes.
TEST_F(ProviderSigning, XmlReferencesSharingPartsKeepTheirOwnDigests)
{
    withCertificate();
    const std::string gost94 = "http://www.w3.org/2001/04/xmldsig-more#gostr3411";
    std::string references;
    for (int i = 0; i < 50; ++i)
        for (const char* uri : {"#a", "", "#b", "#a"})
            references += std::string("<ds:Reference URI=\"") + uri + "\"><ds:Transforms><ds:Transform "
                          "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
                          "<ds:DigestMethod Algorithm=\"" + gost94 + "\"/><ds:DigestValue/></ds:Reference>";
    const std::string document = "<doc><p Id=\"a\">payment 100</p><q Id=\"b\">to 42</q><ds:Signature><ds:SignedInfo>"
                                 "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>" + references +
                                 "</ds:SignedInfo><ds:SignatureValue/></ds:Signature></doc>";
    const std::string signedXml = provider.xmlSign(CERT_ID, document);
    EXPECT_TRUE(provider.verifyXmlSignature(signedXml, "std"));
    for (const char* text : {"payment 100", "to 42"}) {
        std::string changed = signedXml;
        changed[changed.find(text) + 3] ^= 1;
        EXPECT_FALSE(provider.verifyXmlSignature(changed, "std")) << text;
    }
    // every digest value of a part is the same, and the parts' differ
    std::set<std::string> digestValues;
    for (std::size_t at = signedXml.find("<ds:DigestValue>"); at != std::string::npos;
         at = signedXml.find("<ds:DigestValue>", at + 1))
        digestValues.insert(signedXml.substr(at, signedXml.find('<', at + 1) - at));
    EXPECT_EQ(digestValues.size(), 3u) << "three parts";
}

// Honest bank documents sign and verify until an amount changes; signed documents changed so that a reader
// takes other content as signed answer false or are refused, and what cannot be bound is not signed.
TEST_F(ProviderSigning, XmlDocumentsVerifyOnlyAsTheyWereSigned)
{
    withCertificate();
    const std::string gost94 = "http://www.w3.org/2001/04/xmldsig-more#gostr3411";
    const auto verifies = [&](const std::string& text) {
        try {
            return provider.verifyXmlSignature(text, "std");
        } catch (const XMLParseError&) {
            return false;
        }
    };
    for (const auto& c : xmldocs::honestDocuments(gost94)) {
        SCOPED_TRACE(c.name);
        const std::string signedXml = provider.xmlSign(CERT_ID, c.templateText);
        EXPECT_TRUE(provider.verifyXmlSignature(signedXml, "std")) << signedXml;
        EXPECT_FALSE(verifies(c.change(signedXml)));
    }
    for (const auto& c : xmldocs::forgedDocuments(gost94)) {
        SCOPED_TRACE(c.name);
        std::string signedXml = c.templateText;
        if (c.signingRefused) {
            EXPECT_THROW(signedXml = provider.xmlSign(CERT_ID, c.templateText), XMLParseError);
        } else {
            signedXml = provider.xmlSign(CERT_ID, c.templateText);
            EXPECT_TRUE(provider.verifyXmlSignature(signedXml, "std"));
        }
        EXPECT_FALSE(verifies(c.change(signedXml)));
    }
}

TEST_F(ProviderSigning, CertificatesOfTheCurrentKey)
{
    const X509 issued = issueCertificate();
    // Another key pair's certificate is refused and changes nothing.
    cryptotest::run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " + path("o.key") +
                    " 2>/dev/null");
    cryptotest::run("openssl req -engine gost -x509 -new -key " + path("o.key") +
                    " -subj '/CN=Other' -days 2 -outform DER -out " + path("o.der") + " 2>/dev/null");
    EXPECT_THROW(provider.importCertificate(cryptotest::readFile(dir.file("o.der")), 1), InvalidKeyForCertificate);
    EXPECT_TRUE(provider.getCertificate().empty());

    // The key's own certificate, PEM or DER, lands on the key and in the cache.
    const ByteVector id = provider.importCertificate(issued.data(), 1);
    EXPECT_EQ(id, X509::DEFAULT_CERT_ID);
    EXPECT_EQ(provider.getCertificate().data(), issued.data());
    EXPECT_EQ(provider.certificates(1).size(), 0u) << "the list is read again from the store";

    // A CRL gives an empty id and no certificate.
    const ByteVector crl{0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_TRUE(provider.importCertificate(crl, 4).empty());
    EXPECT_EQ(store->crls, (std::vector<ByteVector>{crl}));

    // Deleting the user certificate leaves the key without one.
    provider.deleteCertificate(id, 1);
    EXPECT_EQ(store->userCertificateDeletions, 1);
    EXPECT_TRUE(provider.getCertificate().empty());

    // A key that may not be changed keeps its certificates.
    store->findKeyByAlias("soft", true)->setIsChangeable(false);
    EXPECT_THROW(provider.importCertificate(issued.data(), 1), AccessDenied);
    EXPECT_THROW(provider.deleteCertificate(id, 1), AccessDenied);
    // Not a CSP container: nothing to install.
    EXPECT_THROW(provider.installCertificateToSystemStore(), FunctionNotImplemented);
}

TEST_F(ProviderSigning, RequestsOfGost2001KeysRefusedBeforeTheStore)
{
    Extensions extensions;
    EXPECT_THROW(provider.createPkcs10(SubjectDN(), extensions, true, GOST_R_3411_1994), UnsupportedAlgorithm);
    EXPECT_THROW(provider.pkcs10Sign(Bytes{0x30, 0x00}, true, GOST_R_3411_1994), UnsupportedAlgorithm);
    // The store's own request still verifies through the provider; a changed one does not.
    const auto key = store->findKeyByAlias("soft", true);
    SubjectDN subject;
    subject.commonName = "x";
    const ByteVector pem = store->createPkcs10(*key, subject, extensions, false, GOST_R_3411_1994);
    EXPECT_TRUE(provider.verifyPkcs10Sign(pem, "std"));
    ByteVector der = store->createPkcs10(*key, subject, extensions, true, GOST_R_3411_1994);
    EXPECT_TRUE(provider.verifyPkcs10Sign(der, "std"));
    der[der.size() - 4] ^= 1;
    EXPECT_FALSE(provider.verifyPkcs10Sign(der, "std"));
    // A request of another key is not certified by this one.
    cryptotest::run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " + path("o.key") +
                    " 2>/dev/null");
    cryptotest::run("openssl req -engine gost -new -key " + path("o.key") + " -subj '/CN=Other' -outform DER -out " +
                    path("o.req") + " 2>/dev/null");
    EXPECT_THROW(provider.createSelfSignedCertificate(cryptotest::readFile(dir.file("o.req")), 1, ValidityPeriod()),
                 InvalidKeyForPkcs10);
}

TEST_F(ProviderSigning, DigestEngineAndVerificationEngines)
{
    EXPECT_EQ(provider.digestEngine(), nullptr);
    provider.initDigestEngine("std");
    EXPECT_NE(provider.digestEngine(), nullptr);
    EXPECT_THROW(provider.initDigestEngine("bogus"), FunctionNotImplemented);
    // "zuvovi" verifies in the system's own module (not in this process): the current store stays.
    EXPECT_THROW(provider.verifySignEngine("zuvovi"), Pkcs11LoadError);
    EXPECT_EQ(provider.getKeyStoreId(), "S");
    // Without an attached device of a hardware type, after one more look at the readers.
    EXPECT_THROW(provider.verifySignEngine("rutoken"), DeviceNotFound);
    EXPECT_EQ(provider.getKeyStoreId(), "S");
    EXPECT_THROW(provider.confirm({1}, {}), KeyStoreNotSelected);
    EXPECT_THROW(provider.cmsEncrypt({}, {}, "1.2.643.2.2.21", "std"), FunctionNotImplemented);
}

TEST(ProviderVerification, AnAttachedDeviceBecomesTheCurrentStore)
{
    auto device = std::make_shared<StubDevice>("R1", DeviceInfo{"rutoken", "RUTOKEN_ECP", 1});
    auto soft = std::make_shared<SoftwareStore>("S");
    fakedetection::setReaders({{"a", [&] { return std::shared_ptr<KeyStore>(soft); }},
                               {"b", [&] { return std::shared_ptr<KeyStore>(device); }}});
    CryptoProviderRU provider;
    provider.selectKeyStore(0, "S", false);
    provider.setKey("soft");
    EXPECT_NE(provider.verifySignEngine("rutoken"), nullptr);
    EXPECT_EQ(provider.getKeyStoreId(), "R1");
    EXPECT_THROW(provider.getKeyInfo(), KeyNotSelected);
    fakedetection::reset();
}

} // namespace
