#include "api/json/RequestParsing.h"
#include "api/json/ResultEncoding.h"
#include "base/errors/CommandErrors.h"
#include "base/json/BinaryFormat.h"

#include <gtest/gtest.h>

namespace
{

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

TEST(RequestParsing, KeyUsageBits)
{
    struct Case {
        const char* value;
        std::int32_t bits;
    };
    const Case cases[] = {
        {"null", 0},
        {R"({"digitalSignature":true,"nonRepudiation":true})", 3},
        {R"({"cRLSign":false})", 0},
        {R"({"keyCertSign":true,"decipherOnly":true,"unknown":true})", 32 | 256},
        {R"({"digitalSignature":true,"nonRepudiation":true,"keyEncipherment":true,"dataEncipherment":true,
             "keyAgreement":true,"keyCertSign":true,"cRLSign":true,"encipherOnly":true,"decipherOnly":true})", 511},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cryptoprovider::parse::parseKeyUsage(json::parse(c.value)), c.bits) << c.value;
    EXPECT_THROW(cryptoprovider::parse::parseKeyUsage(json::parse("[1]")), json::type_error);
    EXPECT_THROW(cryptoprovider::parse::parseKeyUsage(json::parse(R"({"cRLSign":"yes"})")), json::type_error);
}

TEST(RequestParsing, SubjectDN)
{
    const SubjectDN dn = cryptoprovider::parse::subjectDN(
        json::parse(R"({"subjectDN":{"commonName":"Иванов","inn":"7700000000","ogrnIp":"3"}})"));
    EXPECT_EQ(dn.commonName, "Иванов");
    EXPECT_EQ(dn.inn, "7700000000");
    EXPECT_EQ(dn.ogrnIp, "3");
    EXPECT_EQ(dn.country, "");
    EXPECT_THROW(cryptoprovider::parse::subjectDN(json::object()), InvalidParam);
    EXPECT_THROW(cryptoprovider::parse::subjectDN(json::parse(R"({"subjectDN":"CN=x"})")), InvalidParam);
    EXPECT_THROW(cryptoprovider::parse::subjectDN(json::parse(R"({"subjectDN":{"title":5}})")), json::type_error);

    // The encoding writes every field; parsing it back gives the same subject.
    json encoded = dn;
    EXPECT_EQ(encoded.size(), 21u);
    EXPECT_EQ(encoded.at("surname"), "");
    const SubjectDN back = cryptoprovider::parse::subjectDN(json{{"subjectDN", encoded}});
    EXPECT_EQ(json(back), encoded);
}

TEST(RequestParsing, ExtensionsAndTheirEncodingAreInverse)
{
    const json params = json::parse(R"({"extensions":{
        "keyUsage":{"digitalSignature":true,"keyEncipherment":true,"critical":true},
        "extendedKeyUsage":{"oids":["1.3.6.1.5.5.7.3.2","1.3.6.1.5.5.7.3.4"],"critical":false},
        "certificatePolicy":{"critical":true},
        "basicConstraints":{"isCa":true},
        "includeSubjSignTool":true,
        "customExtensions":[{"oid":"1.2.643.100.114","value":"0203"},{"oid":"1.2.3","critical":true}]}})");
    const Extensions extensions = params.get<Extensions>();
    EXPECT_EQ(extensions.keyUsage, (std::pair<std::int32_t, bool>{5, true}));
    ASSERT_EQ(extensions.extendedKeyUsage.first.size(), 2u);
    EXPECT_TRUE(extensions.certificatePolicy.first.empty());
    EXPECT_TRUE(extensions.certificatePolicy.second);
    EXPECT_TRUE(extensions.basicConstraints.present);
    EXPECT_TRUE(extensions.basicConstraints.isCa);
    EXPECT_FALSE(extensions.basicConstraints.critical);
    ASSERT_EQ(extensions.customExtensions.size(), 2u);
    EXPECT_EQ(extensions.customExtensions[0].value, (Bytes{0x02, 0x03}));
    EXPECT_TRUE(extensions.customExtensions[1].value.empty()); // no "value": empty
    EXPECT_TRUE(extensions.customExtensions[1].critical);

    json encoded;
    to_json(encoded, extensions);
    EXPECT_EQ(encoded, json::parse(R"({
        "keyUsage":{"critical":true,"digitalSignature":true,"keyEncipherment":true},
        "extendedKeyUsage":{"critical":false,"oids":["1.3.6.1.5.5.7.3.2","1.3.6.1.5.5.7.3.4"]},
        "certificatePolicy":{"critical":true},
        "basicConstraints":{"critical":false,"isCa":true},
        "includeSubjSignTool":true,
        "customExtensions":[{"critical":false,"oid":"1.2.643.100.114","value":"0203"},
                            {"critical":true,"oid":"1.2.3","value":""}]})"));
    json again;
    to_json(again, json{{"extensions", encoded}}.get<Extensions>());
    EXPECT_EQ(again, encoded);
}

TEST(RequestParsing, ExtensionsNeedAKeyUsageObject)
{
    for (const char* params : {"{}", R"({"extensions":null})", R"({"extensions":{"keyUsage":null}})",
                               R"({"extensions":{"keyUsage":3}})"})
        EXPECT_THROW(json::parse(params).get<Extensions>(), json::type_error) << params;
    const Extensions minimal = json::parse(R"({"extensions":{"keyUsage":{}}})").get<Extensions>();
    EXPECT_EQ(minimal.keyUsage, (std::pair<std::int32_t, bool>{0, false}));
    EXPECT_FALSE(minimal.basicConstraints.present);
    json encoded;
    to_json(encoded, minimal);
    EXPECT_EQ(encoded.at("basicConstraints"), json());
    EXPECT_EQ(encoded.at("extendedKeyUsage"), json::parse(R"({"critical":false})"));
}

TEST(RequestParsing, DataForSignDefaultsFollowInternetBankingMode)
{
    const json item = json::parse(R"({"dataForSign":"00FF"})");
    for (const bool banking : {true, false}) {
        const DataForSign data = cryptoprovider::parse::dataForSign(item, "hex", banking);
        EXPECT_EQ(data.dataForSign, (Bytes{0x00, 0xFF}));
        EXPECT_FALSE(data.attached);
        EXPECT_TRUE(data.computeDigest);
        EXPECT_EQ(data.addUserCertificate, !banking);
        EXPECT_FALSE(data.addSigningTime); // without "signedAttributes" both stay off
        EXPECT_FALSE(data.addSigningCertV2);
        EXPECT_TRUE(data.cmsSign.empty());
        EXPECT_TRUE(data.rsaHashAlgorithm.empty());

        const DataForSign withAttributes = cryptoprovider::parse::dataForSign(
            json::parse(R"({"dataForSign":"00","signedAttributes":{}})"), "hex", banking);
        EXPECT_EQ(withAttributes.addSigningTime, !banking);
        EXPECT_EQ(withAttributes.addSigningCertV2, !banking);
        EXPECT_FALSE(withAttributes.addContentIdentifier);
    }
}

TEST(RequestParsing, DataForSignFormatsAttributesAndErrors)
{
    const DataForSign data = cryptoprovider::parse::dataForSign(
        json::parse(R"({"dataForSign":"AAEC","format":"base64","attached":true,"rsaHashAlgorithm":"2.16.840.1.101.3.4.2.1",
                        "signedAttributes":{"attributes":[{"oid":"1.2.3","tag":12,"value":"text"}],"addContentIdentifier":true,
                                            "cmsReferences":["0102"]}})"),
        "hex", false);
    EXPECT_EQ(data.dataForSign, (Bytes{0x00, 0x01, 0x02})); // the item's own format wins
    EXPECT_EQ(data.cmsReferences, (std::vector<Bytes>{{0x01, 0x02}})); // in the command's format
    EXPECT_TRUE(data.attached);
    EXPECT_EQ(data.rsaHashAlgorithm.oid().toString(), "2.16.840.1.101.3.4.2.1");
    ASSERT_EQ(data.attributes.size(), 1u);
    EXPECT_EQ(data.attributes[0].tag, 12);
    EXPECT_TRUE(data.addContentIdentifier);

    const DataForSign own = cryptoprovider::parse::dataForSign(
        json::parse(R"({"dataForSign":"01","attributes":[{"oid":"1.2.3","tag":4,"value":"v"}]})"), "hex", false);
    EXPECT_EQ(own.attributes.size(), 1u);

    EXPECT_THROW(cryptoprovider::parse::dataForSign(json::object(), "hex", false), InvalidParam);
    EXPECT_THROW(cryptoprovider::parse::dataForSign(json::parse(R"({"dataForSign":""})"), "hex", false), EmptyData);
    EXPECT_THROW(cryptoprovider::parse::dataForSign(json::parse(R"({"dataForSign":"00"})"), "octal", false),
                 InvalidFormat);
    for (const char* attribute : {R"({"tag":1,"value":"v"})", R"({"oid":"1.2","tag":"1","value":"v"})",
                                  R"({"oid":"1.2","tag":1})", R"({"oid":1,"tag":1,"value":"v"})"})
        EXPECT_THROW(json::parse(attribute).get<Pkcs9Attribute>(), InvalidParam) << attribute;
}

TEST(RequestParsing, GroupDataForSign)
{
    const auto items = cryptoprovider::parse::groupDataForSign(
        json::parse(R"({"groupDataForSign":[{"dataForSign":"01"},{"dataForSign":"0203"}]})"), "hex", true);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].dataForSign, (Bytes{0x02, 0x03}));
    EXPECT_THROW(cryptoprovider::parse::groupDataForSign(json::object(), "hex", true), InvalidParam);
    EXPECT_THROW(cryptoprovider::parse::groupDataForSign(json::parse(R"({"groupDataForSign":{}})"), "hex", true),
                 InvalidParam);
}

TEST(RequestParsing, PublicKeysAndTheirEncoding)
{
    const PublicKey rsa = conv::jsonToPublicKey(json::parse(R"({"modulus":"00C3","exponent":65537})"), "hex");
    ASSERT_TRUE(rsa.isRsa());
    EXPECT_EQ(rsa.rsaKey().modulus, (Bytes{0x00, 0xC3}));
    EXPECT_EQ(rsa.rsaKey().exponent, 65537u);
    EXPECT_EQ(conv::publicKeyToJson(rsa, "base64"), json::parse(R"({"exponent":65537,"modulus":"AMM="})"));

    const PublicKey gost = conv::jsonToPublicKey("0A0B", "hex");
    ASSERT_TRUE(gost.isGost());
    EXPECT_EQ(gost.gostKey(), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(conv::publicKeyToJson(gost, "hex"), "0A0B");
    EXPECT_EQ(conv::publicKeyToJson(PublicKey(), "hex"), json());

    EXPECT_THROW(conv::jsonToPublicKey(json::parse(R"({"modulus":"00"})"), "hex"), json::type_error);
}

} // namespace
