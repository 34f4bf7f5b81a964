// The certificate and certificate-addressed commands on simulated devices in readers of the in-process
// PC/SC library: VU_DER K tokens behind the system's own module (test form) and Rutoken ECP 2.0 tokens
// behind the Rutoken library stand-in. PIN dialogs are typed by the scripted window back-end.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/ScriptedWindowsTest.h"
#include "commands/crypto/tests/DeviceKeys.h"

#include "api/security/Security.h"
#include "base/json/BinaryFormat.h"
#include "base/text/Hex.h"
#include "commands/testing/TestPki.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/x509/X509.h"
#include "provider/facade/CryptoProviderRU.h"
#include "testing/cardsim/rutoken_ecp_card.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
using cryptotest::Bytes;
using nlohmann::json;
using testpki::quoted;

// Tokens that still have the factory PIN log in without asking; the others ask.
const std::string VUDER_FACTORY_PIN = "70917095";
const std::string CHANGED_PIN = "12345678";

struct Device {
    std::string reader;
    std::string storeId;
    std::string cryptoType;
};

const Device VUDER_A{"Sim Reader 00", "AAAAAA", "zuvovi"};
const Device VUDER_B{"Sim Reader 01", "BBBBBB", "zuvovi"};
const Device RUTOKEN_A{"Aktiv Rutoken ECP 00 00", "0169552957", "rutoken_2"};
const Device RUTOKEN_B{"Aktiv Rutoken ECP 01 00", "0169552958", "rutoken_2"};

std::string urlSafe(const Bytes& bytes)
{
    return conv::binary_to_format(bytes, "base64UrlSafe");
}

class CertificateDevices : public ScriptedWindowsTest
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
        setRutokenPkcs11EcpPath(RUTOKEN_SIM_DIR);
        ScriptedWindowsTest::SetUp();
    }
    void TearDown() override
    {
        ScriptedWindowsTest::TearDown();
        // The cards' keys live in OpenSSL objects, which must go before OpenSSL's clean-up at exit.
        for (const auto& [reader, card] : cards)
            pcsc_fake::remove_card(reader);
        cards.clear();
        didavo_sim::removeModuleFolder();
    }

    void insertVuder(const Device& device, const std::string& pin)
    {
        std::shared_ptr<cardsim::VuderCard> card(cardsim::VuderCard::personalised(
                                                     didavo_sim::referenceOf(pin),
                                                     didavo_sim::referenceOf(didavo_sim::SO_PIN))
                                                     .release());
        card->serial = {'Z', 'Z', '0', '0', '0', '0'};
        card->serial.insert(card->serial.end(), device.storeId.begin(), device.storeId.end());
        pcsc_fake::add_reader(device.reader);
        pcsc_fake::insert_card(device.reader, card);
        cards[device.reader] = card;
    }
    void insertRutoken(const Device& device, std::uint8_t last)
    {
        cardsim::RutokenEcpCard::Options options;
        options.family_2_0 = true;
        options.serial = {0x00, 0x00, 0x00, 0x02, 0x0A, 0x1B, 0x2C, last};
        auto card = std::make_shared<cardsim::RutokenEcpCard>(options);
        pcsc_fake::add_reader(device.reader);
        pcsc_fake::insert_card(device.reader, card, SCARD_PROTOCOL_T1);
        cards[device.reader] = card;
    }

    Bytes certifiedKey(const Device& device, const std::string& alias, const KeyInfo& shape,
                       const AlgorithmId& digest)
    {
        return device_keys::certifiedKey(*provider, pki, device.storeId, device.cryptoType, alias, shape, digest);
    }
    Bytes certifiedGostKey(const Device& device, const std::string& alias)
    {
        return device_keys::certifiedGostKey(*provider, pki, device.storeId, device.cryptoType, alias);
    }

    CaseAnswer run(std::uint32_t id, const json& params) { return runCase(id, params, provider); }

    // The store and key current now.
    std::pair<std::string, std::string> selection() const
    {
        return {provider->getKeyStoreInfo().id, provider->getKeyInfo().keyAlias};
    }

    // Each token envelops for the other's certificate and the other opens it; the sender's token, whose
    // key is no recipient, does not. The selection made before each command is current after it.
    void envelopeBothWays(const Device& first, const Device& second)
    {
        const std::map<std::string, Bytes> certificates{{first.storeId, certifiedGostKey(first, "first")},
                                                        {second.storeId, certifiedGostKey(second, "second")}};
        const std::vector<Bytes> items{cryptotest::pseudoRandomBytes(700, 3), {'x'}};
        const std::pair<Device, Device> directions[] = {{first, second}, {second, first}};
        for (const auto& [sender, recipient] : directions) {
            SCOPED_TRACE(sender.storeId + " -> " + recipient.storeId);
            provider->selectKeyStore(0, sender.storeId, false);
            provider->setKey(sender.storeId == first.storeId ? "first" : "second");
            const auto before = selection();
            const CaseAnswer made = run(502, {{"x509List", {urlSafe(certificates.at(recipient.storeId))}},
                                              {"dataForEncrypt", {urlSafe(items[0]), urlSafe(items[1])}},
                                              {"cryptoType", sender.cryptoType}});
            ASSERT_EQ(made.code, 0) << made.message;
            ASSERT_EQ(made.result.size(), 2u);
            EXPECT_EQ(selection(), before);

            const CaseAnswer opened = run(503, {{"dataForDecrypt", made.result}, {"cryptoType", recipient.cryptoType}});
            ASSERT_EQ(opened.code, 0) << opened.message;
            ASSERT_EQ(opened.result.size(), 2u);
            EXPECT_EQ(conv::format_to_binary(opened.result[0].get<std::string>(), "base64UrlSafe"), items[0]);
            EXPECT_EQ(conv::format_to_binary(opened.result[1].get<std::string>(), "base64UrlSafe"), items[1]);
            EXPECT_EQ(selection(), before);

            // With the recipient's token pulled, nothing opens the messages.
            const auto recipientCard = cards.at(recipient.reader);
            pcsc_fake::remove_card(recipient.reader);
            EXPECT_NE(run(503, {{"dataForDecrypt", made.result}, {"cryptoType", recipient.cryptoType}}).code, 0);
            EXPECT_EQ(selection(), before);
            if (recipient.cryptoType == "rutoken_2")
                pcsc_fake::insert_card(recipient.reader, recipientCard, SCARD_PROTOCOL_T1);
            else
                pcsc_fake::insert_card(recipient.reader, recipientCard);
        }
    }

    testpki::TestPki pki;
    std::map<std::string, std::shared_ptr<cardsim::Card>> cards;
    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
};

} // namespace

TEST_F(CertificateDevices, VuderTokensOpenEachOthersMessages)
{
    insertVuder(VUDER_A, VUDER_FACTORY_PIN);
    insertVuder(VUDER_B, VUDER_FACTORY_PIN);
    envelopeBothWays(VUDER_A, VUDER_B);
}

TEST_F(CertificateDevices, RutokenTokensOpenEachOthersMessages)
{
    insertRutoken(RUTOKEN_A, 0x3D);
    insertRutoken(RUTOKEN_B, 0x3E);
    envelopeBothWays(RUTOKEN_A, RUTOKEN_B);
}

// Two tokens that ask for their PIN (the first dialog is typed, wrongly and then rightly, the second is
// cancelled) and a token with its factory PIN: the cancelled token's store is missing, its neighbours
// are present with their certificates, and the selection made before is current after.
TEST_F(CertificateDevices, ListSkipsTheTokenWhoseDialogWasCancelled)
{
    insertVuder(VUDER_A, CHANGED_PIN);
    insertVuder(VUDER_B, CHANGED_PIN);
    insertRutoken(RUTOKEN_A, 0x3D);
    std::map<std::string, Bytes> certificates;
    for (const Device& device : {VUDER_A, VUDER_B}) {
        provider->selectKeyStore(0, device.storeId, false);
        provider->setPin(std::wstring(CHANGED_PIN.begin(), CHANGED_PIN.end()));
        certificates[device.storeId] = certifiedGostKey(device, "signer");
    }
    certificates[RUTOKEN_A.storeId] = certifiedGostKey(RUTOKEN_A, "neighbour");
    provider->clearCache();
    provider->selectKeyStore(0, RUTOKEN_A.storeId, false);
    provider->setKey("neighbour");
    const auto before = selection();

    scripted->addWindowSteps({s::type("0000"), s::pressReturn(), s::type(CHANGED_PIN), s::pressReturn()});
    scripted->addWindowSteps({s::type("12"), s::pressEscape()});
    const CaseAnswer listed = run(500, json::object());
    ASSERT_EQ(listed.code, 0) << listed.message;
    EXPECT_EQ(selection(), before);
    std::vector<std::string> stores;
    for (const json& entry : listed.result) {
        const std::string id = entry["keystore"]["id"];
        stores.push_back(id);
        EXPECT_EQ(entry["keystore"]["type"], 0);
        ASSERT_EQ(entry["certificates"].size(), 1u) << id;
        EXPECT_EQ(conv::format_to_binary(entry["certificates"][0]["x509"].get<std::string>(), "hex"),
                  certificates.at(id));
    }
    // Exactly one of the two tokens that asked is listed (the one whose dialog was typed), and the
    // neighbour that did not ask.
    ASSERT_EQ(stores.size(), 2u) << listed.result.dump();
    EXPECT_TRUE(stores[0] == VUDER_A.storeId || stores[0] == VUDER_B.storeId) << stores[0];
    EXPECT_EQ(stores[1], RUTOKEN_A.storeId);

    // The filter visits only the tokens of its crypto type.
    const CaseAnswer rutokens = run(500, {{"cryptoType", "rutoken_2"}});
    ASSERT_EQ(rutokens.result.size(), 1u) << rutokens.result.dump();
    EXPECT_EQ(rutokens.result[0]["keystore"]["id"], RUTOKEN_A.storeId);
    EXPECT_EQ(selection(), before);
}

// 504 and 501 sign on the token they name with the key of the certificate they name; OpenSSL accepts
// what they make. Whatever they end with, the store and key current before are current after.
TEST_F(CertificateDevices, SigningByCertificateOnATokenRestoresTheSelection)
{
    insertVuder(VUDER_A, VUDER_FACTORY_PIN);
    insertRutoken(RUTOKEN_A, 0x3D);
    const Bytes named = certifiedGostKey(VUDER_A, "named");
    certifiedGostKey(RUTOKEN_A, "current");
    const auto before = selection();

    std::string certId;
    for (const json& entry : run(500, {{"cryptoType", "zuvovi"}}).result)
        certId = entry["certificates"].at(0)["certId"];
    ASSERT_FALSE(certId.empty());
    const json store{{"keyStoreType", 0}, {"keyStoreId", VUDER_A.storeId}, {"certId", certId}};
    json authenticate = store;
    authenticate["challenge"] = conv::bytes_to_hex(Bytes{1, 2, 3, 4});
    const CaseAnswer answer = run(504, authenticate);
    ASSERT_EQ(answer.code, 0) << answer.message;
    EXPECT_EQ(selection(), before);
    cryptotest::writeFile(pki.file("named.der"), named);
    pki.openssl("x509 -inform DER -in named.der -out named.pem");
    cryptotest::writeFile(pki.file("auth.der"), conv::format_to_binary(answer.result.get<std::string>(), "hex"));
    EXPECT_TRUE(pki.accepts("cms -verify -binary -inform DER -in auth.der -purpose any -out auth.content -nointern "
                            "-certfile named.pem -CAfile " + quoted(pki.chain())));
    EXPECT_EQ(cryptotest::readFile(pki.file("auth.content")).size(), 4u + 16u);

    json group = store;
    group["groupDataForSign"] = {{{"dataForSign", "616263"}, {"attached", true}}};
    const CaseAnswer signedGroup = run(501, group);
    ASSERT_EQ(signedGroup.code, 0) << signedGroup.message;
    EXPECT_EQ(selection(), before);
    cryptotest::writeFile(pki.file("group.der"), conv::format_to_binary(signedGroup.result.at(0).get<std::string>(), "hex"));
    EXPECT_TRUE(pki.accepts("cms -verify -binary -inform DER -in group.der -purpose any -out /dev/null -nointern "
                            "-certfile named.pem -CAfile " + quoted(pki.chain())));

    // Failures: a certificate the token does not hold, a device that is not attached (301 naming it, even
    // without the data), a missing group.
    json unknown = authenticate;
    unknown["certId"] = "0102";
    EXPECT_NE(run(504, unknown).code, 0);
    EXPECT_EQ(selection(), before);
    const CaseAnswer absent = run(501, {{"keyStoreType", 0}, {"keyStoreId", "CCCCCC"}, {"certId", certId}});
    EXPECT_EQ(absent.code, 301);
    EXPECT_EQ(absent.data, "CCCCCC");
    EXPECT_EQ(selection(), before);
    EXPECT_NE(run(501, store).code, 0);
    EXPECT_EQ(selection(), before);
    EXPECT_NE(run(502, {{"x509List", {"AAAA"}}, {"dataForEncrypt", {"AAAA"}}, {"cryptoType", "zuvovi"}}).code, 0);
    EXPECT_EQ(selection(), before);
    EXPECT_NE(run(503, {{"dataForDecrypt", {"MAA"}}, {"cryptoType", "rutoken_2"}}).code, 0);
    EXPECT_EQ(selection(), before);
}

// 182 on a Rutoken ECP 2.0 with an RSA key: the token checks the request's signature through the Rutoken
// library and signs the certificate, which OpenSSL verifies with the request's key; an altered request
// is refused. 181 is not for devices.
TEST_F(CertificateDevices, RsaSelfSignedCertificateOnRutoken)
{
    insertRutoken(RUTOKEN_A, 0x3D);
    KeyInfo rsa;
    rsa.signAlgorithmOid = RSA_ENCRYPTION.oid().toString();
    rsa.size = 1024;
    certifiedKey(RUTOKEN_A, "rsa", rsa, SHA256);
    SubjectDN subject;
    subject.commonName = "RSA self-signed";
    Extensions extensions;
    const Bytes request = provider->createPkcs10(subject, extensions, true, SHA256);
    cryptotest::writeFile(pki.file("req.der"), request);
    pki.openssl("req -inform DER -in req.der -pubkey -noout -out req.pub");

    const json params{{"certificateRequest", conv::bytes_to_hex(request)},
                      {"serialNumber", "12abc"},
                      {"notBefore", "20200101000000Z"},
                      {"notAfter", "491231235959Z"}};
    const CaseAnswer issued = run(182, params);
    ASSERT_EQ(issued.code, 0) << issued.message;
    const X509 certificate(conv::format_to_binary(issued.result.get<std::string>(), "hex"));
    cryptotest::writeFile(pki.file("self.der"), certificate.data());
    EXPECT_EQ(pki.openssl("x509 -inform DER -in self.der -noout -serial"), "serial=0C\n");
    cryptotest::writeFile(pki.file("self.tbs"), certificate.tbsCertificate());
    cryptotest::writeFile(pki.file("self.sig"), certificate.signature());
    EXPECT_TRUE(pki.accepts("dgst -sha256 -verify req.pub -signature self.sig self.tbs"));
    Bytes changedTbs = certificate.tbsCertificate();
    changedTbs.at(20) ^= 0x01;
    cryptotest::writeFile(pki.file("self.tbs"), changedTbs);
    EXPECT_FALSE(pki.accepts("dgst -sha256 -verify req.pub -signature self.sig self.tbs"));

    json altered = params;
    Bytes alteredRequest = request;
    alteredRequest.at(alteredRequest.size() - 3) ^= 0x01;
    altered["certificateRequest"] = conv::bytes_to_hex(alteredRequest);
    EXPECT_EQ(run(182, altered).code, 392);

    EXPECT_EQ(run(181, json::object()).code, 324);
}
