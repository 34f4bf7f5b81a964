// The commands that do their work over many units of one message (the signers of a CMS, the References
// of an XML signature, the steps over a whole document) call between_items::yield() between them: another
// command, as the request process serves another site there, runs on the same thread meanwhile with the
// providers' lock let go of, and the long command's answer is what it is without those calls.
#include "commands/crypto/tests/CommandTestSupport.h"

#include "base/json/BinaryFormat.h"
#include "base/system/BetweenItems.h"
#include "crypto/testing/OpensslTool.h"
#include "pki/cms/Pkcs7.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/SoftwareStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;

const ByteVector CERT_ID{0x0C, 0x01};
constexpr std::size_t SIGNERS = 6;
const std::string GOST94 = "http://www.w3.org/2001/04/xmldsig-more#gostr3411";

std::string base64(const ByteVector& bytes)
{
    return conv::binary_to_format(bytes, "base64");
}

std::string base64(const std::string& text)
{
    return base64(ByteVector(text.begin(), text.end()));
}

std::string textOf(const json& encoded)
{
    const ByteVector bytes = conv::format_to_binary(encoded.get<std::string>(), "base64");
    return std::string(bytes.begin(), bytes.end());
}

// A document whose signature has References to two elements and to the whole document: three parts,
// each hashed on its own.
std::string documentOfThreeParts()
{
    std::string references;
    for (const char* uri : {"#a", "", "#b"})
        references += std::string("<ds:Reference URI=\"") + uri +
                      "\"><ds:Transforms><ds:Transform "
                      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
                      "<ds:DigestMethod Algorithm=\"" +
                      GOST94 + "\"/><ds:DigestValue/></ds:Reference>";
    return "<doc><p Id=\"a\">payment 100</p><q Id=\"b\">to 42</q><ds:Signature><ds:SignedInfo>"
           "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>" +
           references + "</ds:SignedInfo><ds:SignatureValue/></ds:Signature></doc>";
}

class LongRequestUnits : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setAllLanguages(Language::EN);
        fakedetection::setReaders({{"reader", [this] { return std::shared_ptr<KeyStore>(store); }}});
        provider->selectKeyStore(0, "S", false);
        provider->setKey("soft");
        issueCertificate();
    }
    void TearDown() override
    {
        between_items::set(nullptr, nullptr);
        fakedetection::reset();
        setAllLanguages(Language::RU);
    }

    // A test CA issues the store's key a certificate from the store's own request.
    void issueCertificate()
    {
        Extensions extensions;
        SubjectDN subject;
        subject.commonName = "Long request key";
        const auto key = store->findKeyByAlias("soft", true);
        store->issued = X509(CERT_ID, cryptotest::issueWithTestCa(
                                          dir, store->createPkcs10(*key, subject, extensions, true, GOST_R_3411_1994), 77));
        store->certificatesOnDevice[1] = {store->issued};
    }

    // An attached CAdES of the content with SIGNERS signers, each co-signing the one before.
    ByteVector cadesOfManySigners(const ByteVector& content)
    {
        DataForSign item;
        item.dataForSign = content;
        item.attached = true;
        item.addSigningCertV2 = true;
        item.addUserCertificate = true;
        ByteVector cms;
        for (std::size_t i = 0; i < SIGNERS; ++i) {
            item.cmsSign = cms;
            cms = provider->cmsSign({item}, false).at(0);
        }
        return cms;
    }

    struct Answer {
        json result;
        int code = 0;
        std::string message;
    };
    Answer run(std::uint32_t id, const json& params, const std::shared_ptr<ICryptoProvider>& on)
    {
        static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "bank.example",
                                                 "");
        CryptoProviderCommand command(json_api::CommandId(id), params, on, properties, false, false);
        command.execute();
        return {command.result(), command.error().code(), command.error().what()};
    }

    cryptotest::TempDir dir;
    std::shared_ptr<SoftwareStore> store = std::make_shared<SoftwareStore>("S");
    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
};

TEST_F(LongRequestUnits, AnotherSitesCommandRunsBetweenTheUnitsOfEachLongCommand)
{
    const ByteVector content{'p', 'a', 'y', ' ', '1', '0', '0'};
    const ByteVector cades = cadesOfManySigners(content);
    ByteVector changedCades = cades;
    changedCades[changedCades.size() - 3] ^= 1; // the last signer's signature value
    std::string signedXml;
    {
        // signed without calls between, so that the verification below checks the signing alone
        const Answer signedDocument = run(
            json_api::KEY_XML_SIGN,
            {{"format", "base64"}, {"certId", "0C01"}, {"dataForXmlSign", base64(documentOfThreeParts())}},
            provider);
        ASSERT_EQ(signedDocument.code, 0) << signedDocument.message;
        signedXml = textOf(signedDocument.result);
    }
    // the page's key, which a CMS that carries its signers' certificates does not use
    const std::string unrelatedKey = base64(ByteVector(64, 7));
    std::string changedXml = signedXml;
    changedXml[changedXml.find("to 42") + 3] ^= 1;

    struct Case {
        const char* name;
        std::uint32_t id;
        json params;
        // the calls made at least: one between each two units, of the reading and of the checking
        std::size_t calls;
        std::function<void(const json& result)> check;
    };
    const Case cases[] = {
        {"/sign/verify, signers",
         json_api::SIGN_VERIFY,
         {{"format", "base64"},
          {"cryptoType", "std"},
          {"publicKey", unrelatedKey},
          {"signature", base64(cades)}},
         2 * SIGNERS - 1,
         [](const json& result) { EXPECT_EQ(result, true); }},
        {"/sign/verify, last signer changed",
         json_api::SIGN_VERIFY,
         {{"format", "base64"},
          {"cryptoType", "std"},
          {"publicKey", unrelatedKey},
          {"signature", base64(changedCades)}},
         2 * SIGNERS - 1,
         [](const json& result) { EXPECT_EQ(result, false); }},
        {"/pkcs7/parse, signers",
         json_api::SIGN_PARSE,
         {{"format", "base64"}, {"cmsSign", base64(cades)}},
         2 * SIGNERS - 1,
         [&](const json& result) {
             EXPECT_EQ(result.at("content"), base64(content));
             ASSERT_EQ(result.at("signerInfos").size(), SIGNERS);
             const Pkcs7 parsed(cades, pkcs7::STANDARD);
             for (std::size_t i = 0; i < SIGNERS; ++i)
                 EXPECT_EQ(result["signerInfos"][i].at("signature"),
                           base64(parsed.signerInfos().at(i).signature(pkcs7::BANK)));
         }},
        // after the canonical form and after the reading, between the three parts' hashings, after the
        // signing and after the writing
        {"/key/xmlSign, References and steps",
         json_api::KEY_XML_SIGN,
         {{"format", "base64"}, {"certId", "0C01"}, {"dataForXmlSign", base64(documentOfThreeParts())}},
         6,
         [&](const json& result) { EXPECT_TRUE(provider->verifyXmlSignature(textOf(result), "std")); }},
        // after the reading, between the three parts' hashings
        {"/xml/verifySign, References",
         json_api::XML_VERIFY,
         {{"format", "base64"}, {"cryptoType", "std"}, {"signedXml", base64(signedXml)}},
         3,
         [](const json& result) { EXPECT_EQ(result, true); }},
        {"/xml/verifySign, a part changed",
         json_api::XML_VERIFY,
         {{"format", "base64"}, {"cryptoType", "std"}, {"signedXml", base64(changedXml)}},
         3,
         [](const json& result) { EXPECT_EQ(result, false); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // another site's "/keys/list" on its own provider, served between two units; it takes the lock the
        // long command let go of (with the lock held, it would never return)
        const auto other = std::make_shared<fake::FakeCryptoProvider>();
        std::vector<int> codes;
        std::function<void()> nested = [&] {
            codes.push_back(run(json_api::KEYS_LIST, json::object(), other).code);
        };
        between_items::set([](void* context) { (*static_cast<std::function<void()>*>(context))(); }, &nested);
        const Answer answer = run(each.id, each.params, provider);
        between_items::set(nullptr, nullptr);
        EXPECT_EQ(answer.code, 0) << answer.message;
        each.check(answer.result);
        EXPECT_GE(codes.size(), each.calls);
        EXPECT_EQ(other->count("getKeys"), codes.size());
        for (const int code : codes)
            EXPECT_EQ(code, 0);
        // the same command without the calls answers the same
        const Answer alone = run(each.id, each.params, provider);
        EXPECT_EQ(alone.code, 0) << alone.message;
        each.check(alone.result);
    }
}

} // namespace
