// What the signing, request, verification and parsing cases read from the params, hand to the provider
// and answer; the provider is scripted.
#include "commands/crypto/tests/CommandTestSupport.h"

#include "base/json/BinaryFormat.h"
#include "base/system/BetweenItems.h"
#include "base/text/Hex.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using fake::FakeCryptoProvider;
using nlohmann::json;
using Args = std::vector<std::string>;

class SigningCasesTest : public ::testing::Test
{
  protected:
    void SetUp() override { setAllLanguages(Language::EN); }
    void TearDown() override { setAllLanguages(Language::RU); }

    struct Answer {
        json result;
        int code = 0;
        std::string data;
    };
    Answer run(std::uint32_t id, const json& params, bool bankMode = false)
    {
        static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "bank.example",
                                                 "");
        CryptoProviderCommand command(json_api::CommandId(id), params, provider, properties, bankMode, false);
        command.execute();
        return {command.result(), command.error().code(), command.error().data()};
    }

    std::shared_ptr<FakeCryptoProvider> provider = std::make_shared<FakeCryptoProvider>();
};

const ByteVector CMS_A{0x30, 0x01, 0xAA};
const ByteVector CMS_B{0x30, 0x01, 0xBB};

TEST_F(SigningCasesTest, SignAnswersOneTextAfterTheKeyAccessCheck)
{
    provider->returns("cmsSign", std::vector<ByteVector>{CMS_A});
    const auto command = run(143, {{"dataForSign", "0102"}});
    EXPECT_EQ(command.code, 0);
    EXPECT_EQ(command.result, "3001AA");
    EXPECT_EQ(provider->operations(), (Args{"getKeyStoreInfo", "cmsSign"}));
    EXPECT_EQ(provider->calls("cmsSign")[0].arguments, (Args{"0102", "false"}));

    // The check fails before anything is signed.
    const auto unselected = std::make_shared<FakeCryptoProvider>();
    unselected->throws("getKeyStoreInfo", KeyStoreNotSelected());
    provider = unselected;
    EXPECT_EQ(run(143, {{"dataForSign", "0102"}}).code, 347);
    EXPECT_EQ(unselected->count("cmsSign"), 0u);
}

// "certId" is hexadecimal whatever "format" says and wins over "x509".
TEST_F(SigningCasesTest, CertificateIdDecidesTheSigner)
{
    provider->alwaysReturns("signByCertificate", std::vector<ByteVector>{CMS_A});
    const auto command =
        run(143, {{"dataForSign", "AQI="}, {"format", "base64"}, {"certId", "0a0B"}, {"x509", "MIIB"}}, true);
    EXPECT_EQ(command.result, "MAGq");
    EXPECT_EQ(provider->calls("signByCertificate")[0].arguments, (Args{"0A0B", "0102", "true"}));
    EXPECT_EQ(provider->count("cmsSign"), 0u);

    for (const char* id : {"AQI=", "ABC"}) {
        const auto refused = run(143, {{"dataForSign", "AQI="}, {"format", "base64"}, {"certId", id}});
        EXPECT_EQ(refused.code, 203) << id;
    }
}

// "x509" alone goes to the CSP store that holds the certificate, never to the current key; one that no
// store holds is an error.
TEST_F(SigningCasesTest, X509WithoutCertificateIdLeavesTheCurrentKeyAlone)
{
    const auto command = run(143, {{"dataForSign", "0102"}, {"x509", "3082"}});
    EXPECT_NE(command.code, 0);
    EXPECT_NE(command.code, 324);
    EXPECT_EQ(provider->count("cmsSign"), 0u);
    EXPECT_EQ(provider->count("signByCertificate"), 0u);
    // An empty "x509" is accepted and means the current key.
    provider->returns("cmsSign", std::vector<ByteVector>{CMS_A});
    EXPECT_EQ(run(143, {{"dataForSign", "0102"}, {"x509", ""}}).result, "3001AA");
}

TEST_F(SigningCasesTest, GroupSignReadsEachItemInItsOwnFormat)
{
    // the items go to the provider in runs, in order: one item first, then twice as many
    provider->returns("cmsSign", std::vector<ByteVector>{CMS_A});
    provider->returns("cmsSign", std::vector<ByteVector>{CMS_B, CMS_A});
    const json items = json::array({{{"dataForSign", "01"}},
                                    {{"dataForSign", "Ag=="}, {"format", "base64"}},
                                    {{"dataForSign", "03"}, {"attached", true}}});
    const auto command = run(144, {{"groupDataForSign", items}});
    EXPECT_EQ(command.result, json::array({"3001AA", "3001BB", "3001AA"}));
    EXPECT_EQ(provider->calls("cmsSign")[0].arguments, (Args{"01", "false"}));
    EXPECT_EQ(provider->calls("cmsSign")[1].arguments, (Args{"02,03", "false"}));

    // An empty list reaches the provider; its answer is the answer.
    EXPECT_EQ(run(144, {{"groupDataForSign", json::array()}}).result, json::array());
    EXPECT_EQ(provider->calls("cmsSign")[2].arguments, (Args{"", "false"}));

    const std::vector<std::pair<json, int>> refusals{
        {json::object(), 203},
        {{{"groupDataForSign", "01"}}, 203},
        {{{"groupDataForSign", json::array({{{"attached", true}}})}}, 203},
        {{{"groupDataForSign", json::array({{{"dataForSign", ""}}})}}, 205},
        {{{"groupDataForSign", json::array({{{"dataForSign", "01"}}})}, {"format", "base32"}}, 204},
    };
    for (const auto& [params, code] : refusals)
        EXPECT_EQ(run(144, params).code, code) << params.dump();
    EXPECT_EQ(provider->count("cmsSign"), 3u);
}

TEST_F(SigningCasesTest, RawSignPassesDataDigestsAndByteOrder)
{
    provider->returns("rawSign", std::vector<ByteVector>{{0xAB}});
    provider->returns("rawSign", std::vector<ByteVector>{{0xCD}});
    const auto command = run(139,
                             {{"groupDataForSign", json::array({"AQ==", "Ag=="})},
                              {"format", "base64"},
                              {"rsaHashAlgorithms", json::array({"2.16.840.1.101.3.4.2.1"})}},
                             true);
    EXPECT_EQ(command.result, json::array({"qw==", "zQ=="}));
    EXPECT_EQ(provider->calls("rawSign")[0].arguments, (Args{"01", "true", "2.16.840.1.101.3.4.2.1"}));
    // each run passes the digests named for its own items: none is named for the second
    EXPECT_EQ(provider->calls("rawSign")[1].arguments, (Args{"02", "true", ""}));

    run(139, json::object());
    EXPECT_EQ(provider->calls("rawSign")[2].arguments, (Args{"", "false", ""}));

    const auto unknown =
        run(139, {{"groupDataForSign", json::array({"01"})}, {"rsaHashAlgorithms", {"1.2.3"}}});
    EXPECT_EQ(unknown.code, 335);
    EXPECT_EQ(unknown.data, "1.2.3");
    EXPECT_EQ(run(139, {{"groupDataForSign", json::array({1})}}).code, 300);
}

// A provider whose signature of an item is the item itself.
class EchoingProvider : public FakeCryptoProvider
{
  public:
    std::vector<ByteVector> rawSign(const std::vector<ByteVector>& data, bool isPelmo,
                                    const std::vector<AlgorithmId>& digests) override
    {
        FakeCryptoProvider::rawSign(data, isPelmo, digests);
        return data;
    }
    std::vector<ByteVector> cmsSign(const std::vector<DataForSign>& items, bool isPelmo) override
    {
        FakeCryptoProvider::cmsSign(items, isPelmo);
        std::vector<ByteVector> signatures;
        for (const auto& item : items)
            signatures.push_back(item.dataForSign);
        return signatures;
    }
};

// "/key/rawSign" and "/key/groupsign" of many items hand them to the provider in runs, in order, and call
// between two runs (where the request process serves other sites); the answer holds every item's
// signature in the order sent.
TEST_F(SigningCasesTest, ManyItemsAreSignedInRunsWithCallsBetween)
{
    constexpr int ITEMS = 1000;
    json raw = json::array();
    json group = json::array();
    json expected = json::array();
    for (int i = 0; i < ITEMS; ++i) {
        const std::string hex =
            conv::bytes_to_hex(ByteVector{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
        raw.push_back(hex);
        group.push_back({{"dataForSign", hex}});
        expected.push_back(hex);
    }
    struct Case {
        std::uint32_t id;
        json params;
        const char* operation;
    };
    const Case cases[] = {{139, {{"groupDataForSign", raw}}, "rawSign"},
                          {144, {{"groupDataForSign", group}}, "cmsSign"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.operation);
        const auto echoing = std::make_shared<EchoingProvider>();
        provider = echoing;
        // the calls made in between, each with the provider's calls made before it
        std::vector<std::size_t> callsAtEach;
        between_items::set([](void* calls) { static_cast<std::vector<std::size_t>*>(calls)->push_back(0); },
                           &callsAtEach);
        echoing->onCall(each.operation, [&] {
            if (!callsAtEach.empty() && callsAtEach.back() == 0)
                callsAtEach.back() = echoing->count(each.operation) - 1;
        });
        const auto command = run(each.id, each.params);
        between_items::set(nullptr, nullptr);
        EXPECT_EQ(command.code, 0);
        EXPECT_EQ(command.result, expected);
        const std::size_t runs = echoing->count(each.operation);
        EXPECT_GE(runs, 2u);
        // one call between each two runs, none before the first or after the last
        ASSERT_EQ(callsAtEach.size(), runs - 1);
        for (std::size_t i = 0; i < callsAtEach.size(); ++i)
            EXPECT_EQ(callsAtEach[i], i + 1);
    }
}

// Between two runs of one command's items another command runs on the same thread, as the request process
// serves another site there: it takes the providers' lock that the first one let go of, and the first one
// goes on with every item after it.
TEST_F(SigningCasesTest, AnotherCommandRunsBetweenTheItemsOfALongOne)
{
    json raw = json::array();
    for (int i = 0; i < 100; ++i)
        raw.push_back(conv::bytes_to_hex(ByteVector{static_cast<std::uint8_t>(i)}));
    const auto echoing = std::make_shared<EchoingProvider>();
    const auto other = std::make_shared<FakeCryptoProvider>();
    std::vector<int> codes;
    std::function<void()> nested = [&] {
        const auto outer = provider;
        provider = other;
        codes.push_back(run(json_api::KEYS_LIST, json::object()).code);
        provider = outer;
    };
    between_items::set([](void* context) { (*static_cast<std::function<void()>*>(context))(); }, &nested);
    provider = echoing;
    const auto command = run(json_api::KEY_RAW_SIGN, {{"groupDataForSign", raw}});
    between_items::set(nullptr, nullptr);
    EXPECT_EQ(command.code, 0);
    EXPECT_EQ(command.result, raw);
    EXPECT_EQ(codes.size(), echoing->count("rawSign") - 1);
    EXPECT_EQ(other->count("getKeys"), codes.size());
    for (const int code : codes)
        EXPECT_EQ(code, 0);
}

// Id 140 is always hexadecimal and always in the internet-banking byte order.
TEST_F(SigningCasesTest, RawSignHexUsesTheBankByteOrder)
{
    provider->alwaysReturns("rawSign", std::vector<ByteVector>{{0x0A, 0xBC}});
    EXPECT_EQ(run(140, {{"dataForSign", "0a0b"}, {"format", "base64"}}).result, "0ABC");
    EXPECT_EQ(provider->calls("rawSign")[0].arguments, (Args{"0A0B", "true", ""}));
    EXPECT_EQ(run(140, json::object()).result, "0ABC");
    EXPECT_EQ(provider->calls("rawSign")[1].arguments, (Args{"", "true", ""}));
    const auto odd = run(140, {{"dataForSign", "ABC"}});
    EXPECT_EQ(odd.code, 203);
}

TEST_F(SigningCasesTest, TrustSignSupportIsTheStoresFlag)
{
    KeyStoreInfo info = tokenStore();
    info.isTrustSignSupported = true;
    provider->returns("getKeyStoreInfo", info);
    EXPECT_EQ(run(141, json::object()).result, true);
    provider->returns("getKeyStoreInfo", tokenStore());
    EXPECT_EQ(run(141, json::object()).result, false);
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected());
    EXPECT_EQ(run(141, json::object()).code, 347);
}

TEST_F(SigningCasesTest, RequestsAreAskedAsDer)
{
    provider->alwaysReturns("createPkcs10", ByteVector{0x30, 0x00});
    provider->alwaysReturns("pkcs10Sign", ByteVector{0x30, 0x01});
    const json extensions{{"keyUsage", {{"digitalSignature", true}}}};
    EXPECT_EQ(
        run(175,
            {{"subjectDN", {{"commonName", "x"}}}, {"extensions", extensions}, {"format", "base64UrlSafe"}})
            .result,
        "MAA=");
    EXPECT_EQ(provider->calls("createPkcs10")[0].arguments[2], "true");
    EXPECT_EQ(run(175, {{"subjectDN", "x"}, {"extensions", extensions}}).code, 203);
    EXPECT_EQ(run(179, {{"certificateRequestInfo", "3000"}}).result, "3001");
    EXPECT_EQ(provider->calls("pkcs10Sign")[0].arguments, (Args{"3000", "true", ""}));
    EXPECT_EQ(run(179, json::object()).code, 203);
    EXPECT_EQ(run(179, {{"certificateRequestInfo", ""}}).code, 205);
    EXPECT_EQ(provider->count("pkcs10Sign"), 1u);
}

TEST_F(SigningCasesTest, RequestCheckDefaultsToTheSystemsOwnEngine)
{
    provider->alwaysReturns("verifyPkcs10Sign", true);
    EXPECT_EQ(run(183, {{"certificateRequest", "3000"}}).result, true);
    EXPECT_EQ(provider->calls("verifyPkcs10Sign")[0].arguments, (Args{"3000", "zuvovi"}));
    run(183, {{"certificateRequest", "3000"}, {"cryptoType", "cryptopro"}});
    EXPECT_EQ(provider->calls("verifyPkcs10Sign")[1].arguments[1], "cryptopro");
    EXPECT_EQ(run(183, json::object()).code, 203);
    EXPECT_EQ(run(184, {{"certificateRequest", ""}}).code, 205);
}

// A CMS is verified attached without "data" and detached with it; anything else is a raw signature.
TEST_F(SigningCasesTest, VerificationChoosesByTheSignaturesForm)
{
    provider->alwaysReturns("verifyAttachedSign", true);
    provider->alwaysReturns("verifyDetachedSign", false);
    provider->alwaysReturns("verifyRawSign", true);
    const json common{
        {"cryptoType", "cryptopro"}, {"publicKey", ""}, {"gost3410ParamsOid", "1.2.643.7.1.2.1.1.1"}};
    json attached = common;
    attached["signature"] = "300B06092A864886F70D010702"; // SEQUENCE { the signed-data OID }
    EXPECT_EQ(run(176, attached).result, true);
    EXPECT_EQ(provider->calls("verifyAttachedSign").at(0).arguments,
              (Args{"300B06092A864886F70D010702", "cryptopro", "false", "-", "1.2.643.7.1.2.1.1.1"}));
    json detached = attached;
    detached["data"] = "01";
    EXPECT_EQ(run(176, detached, true).result, false);
    EXPECT_EQ(provider->calls("verifyDetachedSign").at(0).arguments[3], "true");
    json raw = common;
    raw["signature"] = "0102";
    raw["signAlgorithmOid"] = "1.2.643.7.1.1.3.2";
    EXPECT_EQ(run(176, raw).result, true);
    EXPECT_EQ(provider->calls("verifyRawSign").at(0).arguments,
              (Args{"", "0102", "-", "1.2.643.7.1.1.3.2", "1.2.643.7.1.2.1.1.1", "cryptopro", "false"}));

    // EmptyData comes before the key is read; a missing key is the JSON type error.
    EXPECT_EQ(run(176, {{"signature", "01"}}).code, 205);
    EXPECT_EQ(run(176, {{"cryptoType", "cryptopro"}, {"publicKey", 5}}).code, 205);
    EXPECT_EQ(run(176, {{"signature", "01"}, {"cryptoType", "cryptopro"}}).code, 300);
    EXPECT_EQ(
        run(176, {{"signature", "01"}, {"cryptoType", "cryptopro"}, {"publicKey", {{"modulus", "01"}}}}).code,
        300);
}

TEST_F(SigningCasesTest, XmlTravelsInTheFormatAndCertIdStaysHex)
{
    provider->alwaysReturns("xmlSign", std::string("<s/>"));
    provider->alwaysReturns("verifyXmlSignature", true);
    const auto signedXml = run(177, {{"dataForXmlSign", "PGEvPg=="}, {"format", "base64"}, {"certId", "0A"}});
    EXPECT_EQ(signedXml.result, "PHMvPg==");
    EXPECT_EQ(provider->calls("xmlSign")[0].arguments, (Args{"0A", "<a/>"}));
    EXPECT_EQ(run(177, {{"dataForXmlSign", "3C612F3E"}}).code, 203);
    EXPECT_EQ(run(177, {{"certId", "0A"}}).code, 205);
    EXPECT_EQ(run(178, {{"signedXml", "3C612F3E"}, {"cryptoType", "std"}}).result, true);
    EXPECT_EQ(provider->calls("verifyXmlSignature")[0].arguments, (Args{"<a/>", "std"}));
    EXPECT_EQ(run(178, {{"signedXml", "3C612F3E"}}).code, 205);
    EXPECT_EQ(run(178, {{"cryptoType", "std"}}).code, 205);
}

} // namespace

// Bytes that are no request or CMS are refused with the parser's error, never answered.
TEST_F(SigningCasesTest, UnreadableRequestsAndCmsAreErrors)
{
    struct Case {
        std::uint32_t id;
        json params;
        int code;
    };
    const std::vector<Case> cases{
        {184, {{"certificateRequest", "3000"}}, 367},
        {184, {{"certificateRequest", "2D2D2D2D2D424547494E204E4557"}}, 367}, // "-----BEGIN NEW", cut short
        {149, {{"cmsSign", "3000"}}, 367},
        {149, {{"cmsSign", "300B06092A864886F70D010702"}}, 311}, // signed data without its body
    };
    for (const auto& [id, params, code] : cases)
        EXPECT_EQ(run(id, params).code, code) << id << " " << params.dump();
    EXPECT_TRUE(provider->calls().empty());
}
