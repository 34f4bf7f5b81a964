// The panel core client's key-store, key and signing operations with the real core library over a
// container of the CSP stand-in, as the unprivileged test user; signatures checked with OpenSSL's GOST
// engine.

#include "api/testing/ApiTestSupport.h"
#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/json/Base64.h"
#include "base/text/Hex.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/PanelTexts.h"
#include "pki/testing/OpenSsl.h"
#include "provider/csp/tests/StandInSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{

using control_panel::ORVEXSigner;
using nlohmann::json;

std::string work(const std::string& name)
{
    return apitest::home() + "/panel-keys/" + name;
}

// Runs an openssl command in the work folder; its status.
int openssl(const std::string& arguments)
{
    const auto result = openssl_cli::runWithErrors("cd '" + work("") + "' && openssl " + arguments);
    if (result.status != 0)
        ADD_FAILURE() << "openssl " << arguments << ":\n" << result.output;
    return result.status;
}

int quietOpenssl(const std::string& arguments)
{
    return openssl_cli::run("cd '" + work("") + "' && openssl " + arguments).status;
}

// A GOST R 34.10-2012 key certified by a test authority, imported into the container "panel-keys"
// whose password ("secret") the test user's password program answers.
void prepareContainer()
{
    standin::prepareHome();
    fs::remove_all(work(""));
    fs::create_directories(work(""));
    ASSERT_EQ(openssl("genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out ca.key"), 0);
    ASSERT_EQ(openssl("req -engine gost -x509 -new -key ca.key -md_gost12_256 -days 2 -subj /CN=PanelCA "
                      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -out ca.crt"),
              0);
    ASSERT_EQ(openssl("genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out signer.key"), 0);
    ASSERT_EQ(openssl("pkey -engine gost -in signer.key -pubout -out signer.pub"), 0);
    ASSERT_EQ(openssl("req -engine gost -new -key signer.key -md_gost12_256 -subj /CN=PanelSigner -out signer.csr"), 0);
    std::ofstream(work("signer.ext")) << "keyUsage=critical,digitalSignature,nonRepudiation\n"
                                         "extendedKeyUsage=emailProtection\n";
    ASSERT_EQ(openssl("x509 -engine gost -req -in signer.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                      "-md_gost12_256 -extfile signer.ext -out signer.crt"),
              0);
    const auto imported = openssl_cli::runWithErrors("printf secret | " ORVEX_CSP_ADMIN " import panel-keys '" +
                                                     work("signer.key") + "'");
    ASSERT_EQ(imported.status, 0) << imported.output;
    const auto installed =
        openssl_cli::runWithErrors(ORVEX_CSP_ADMIN " install-cert panel-keys '" + work("signer.crt") + "'");
    ASSERT_EQ(installed.status, 0) << installed.output;
}

void writeBase64(const std::string& name, const std::string& text)
{
    const auto bytes = conv::base64_to_binary(text);
    std::ofstream(work(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
}

// The stand-in dialog host where the core library starts its host, answering a panel of op with answer.
void installDialogHost()
{
    const std::string folder = apitest::home() + "/Applications/ORVEX Darezu.app/Contents/MacOS";
    fs::create_directories(folder);
    fs::copy_file(FAKE_DIALOG_HOST, folder + "/ORVEXDialogHost", fs::copy_options::overwrite_existing);
    fs::remove(apitest::home() + "/dialog-requests.log");
}

void answerPanel(const std::string& op, const json& answer)
{
    std::ofstream(apitest::home() + "/dialog-answer-" + op) << answer.dump();
}

std::vector<json> panelRequests()
{
    std::vector<json> requests;
    std::ifstream log(apitest::home() + "/dialog-requests.log");
    for (std::string line; std::getline(log, line);)
        requests.push_back(json::parse(line));
    return requests;
}

// Selects the one container and its key; the key's record for setKey (null when either is missing).
json selectContainerKey(ORVEXSigner& signer)
{
    const json stores = signer.getStoreList("cryptopro");
    if (stores.size() != 1u) {
        ADD_FAILURE() << "expected one container: " << stores.dump();
        return json();
    }
    signer.selectKeystore(stores[0]);
    const json key{{"keyAlias", signer.getKeyList().at(0)["keyAlias"]}};
    signer.setKey(key);
    return key;
}

class CoreKeysTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ORVEX_API_REQUIRE_TEST_USER();
        fs::remove_all(CSP_DIR);
        fs::create_directories(CSP_DIR);
        for (const char* name : standin::NAMES)
            fs::copy_file(std::string(STAND_IN_DIR) + "/" + name, std::string(CSP_DIR) + "/" + name);
    }
    void TearDown() override { fs::remove_all(CSP_DIR); }

    // The body as the test user, with the core library installed and the container made.
    template <class Body> void withContainer(Body body)
    {
        apitest::asTestUser([&] {
            fs::create_directories(orvex_signer::installPath() + "/logs");
            fs::copy_file(CORE_LIBRARY, orvex_signer::installPath() + "/libORVEXSigner.so");
            prepareContainer();
            if (::testing::Test::HasFailure())
                return;
            orvex_signer::localization().setLanguage(Language::EN);
            control_panel::localization().setLanguage(Language::EN);
            body(*ORVEXSigner::instance());
            fs::remove_all(apitest::home() + "/.orvex-csp");
            fs::remove_all(work(""));
            fs::remove(apitest::home() + "/askpass");
            fs::remove_all(apitest::home() + "/Applications");
            for (const char* name : {"dialog-requests.log", "dialog-answer-openPanel", "dialog-answer-savePanel"})
                fs::remove(apitest::home() + "/" + name);
        });
    }
};

// The container is found as a store of its crypto type only, selected, and its key made current.
TEST_F(CoreKeysTest, StoresAndKeys)
{
    withContainer([](ORVEXSigner& signer) {
        const json stores = signer.getStoreList("cryptopro");
        ASSERT_EQ(stores.size(), 1u) << stores.dump();
        EXPECT_EQ(stores[0]["cryptoType"], "cryptopro");
        // a crypto type the core library has no store kind for: its error reaches the caller
        EXPECT_THROW(signer.getStoreList("vipnet"), BasicException);
        EXPECT_THROW(signer.getStoreList("no such type"), std::out_of_range);

        signer.selectKeystore(stores[0]);
        const json info = signer.getKeystoreInfo();
        EXPECT_EQ(info["id"], stores[0]["id"]) << info.dump();
        const json keys = signer.getKeyList();
        ASSERT_EQ(keys.size(), 1u) << keys.dump();
        signer.setKey({{"keyAlias", keys[0]["keyAlias"]}});

        // 64 bytes of point: four lines of sixteen groups, the same as OpenSSL reads from the key file
        const std::string view = signer.getPublicKey();
        EXPECT_TRUE(std::regex_match(view, std::regex("(([0-9A-F]{2} ){15}[0-9A-F]{2}\r\n){3}([0-9A-F]{2} ){15}[0-9A-F]{2}")))
            << view;
        ASSERT_EQ(openssl("pkey -engine gost -pubin -in signer.pub -outform DER -out signer.pub.der"), 0);
        std::ifstream spki(work("signer.pub.der"), std::ios::binary);
        const std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(spki)), {});
        // the point as the key's SubjectPublicKeyInfo carries it (its last 64 bytes)
        EXPECT_EQ(std::regex_replace(view, std::regex("[ \r\n]"), ""),
                  conv::bytes_to_hex(std::vector<std::uint8_t>(der.end() - 64, der.end())));

        // the user's certificate is the key's; the stand-in's store keeps no others, and that list's
        // error ends the whole
        const json mine = signer.transmit(json_api::CERTIFICATES_LIST, {{"certType", 1}});
        ASSERT_EQ(mine.size(), 1u) << mine.dump();
        EXPECT_THROW(signer.getCertificateList(), BasicException);
        EXPECT_EQ(signer.setKeyByCertificate({{"certId", mine[0]["certId"]}}).value("keyAlias", json()), keys[0]["keyAlias"]);
        // a refused command: the error is shown (on standard error without a display), the result null
        EXPECT_EQ(signer.setKeyByCertificate({{"certId", ""}}), json());
    });
}

// CMS signatures, detached and attached, verify with OpenSSL against the test authority; a raw signature
// verifies with the signer's public key and fails once changed.
TEST_F(CoreKeysTest, SignaturesVerifyWithOpenSsl)
{
    withContainer([](ORVEXSigner& signer) {
        if (selectContainerKey(signer).is_null())
            return;

        const std::string document = "a payment order of the panel";
        std::ofstream(work("document.txt"), std::ios::binary) << document;
        const std::string data = conv::string_to_base64(document);

        writeBase64("detached.der", signer.pkcs7Sign(data, false));
        EXPECT_EQ(openssl("cms -verify -engine gost -binary -inform DER -in detached.der -content document.txt "
                          "-CAfile ca.crt -purpose any -out /dev/null"),
                  0);
        writeBase64("attached.der", signer.pkcs7Sign(data, true));
        ASSERT_EQ(openssl("cms -verify -engine gost -binary -inform DER -in attached.der -CAfile ca.crt "
                          "-purpose any -out content.txt"),
                  0);
        std::ifstream content(work("content.txt"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(content), {}), document);
        // by the certificate's id, with the same key
        const json mine = signer.transmit(json_api::CERTIFICATES_LIST, {{"certType", 1}});
        ASSERT_EQ(mine.size(), 1u);
        writeBase64("by-id.der", signer.pkcs7Sign(data, false, mine[0]["certId"].get<std::string>()));
        EXPECT_EQ(openssl("cms -verify -engine gost -binary -inform DER -in by-id.der -content document.txt "
                          "-CAfile ca.crt -purpose any -out /dev/null"),
                  0);

        ASSERT_EQ(openssl("dgst -engine gost -md_gost12_256 -binary -out digest.bin document.txt"), 0);
        // the core library hashes the data itself; the signature is as the engine writes it
        std::vector<std::uint8_t> signature = conv::base64_to_binary(signer.rawSign(json::array({data})));
        ASSERT_EQ(signature.size(), 64u);
        const std::string verify = "pkeyutl -engine gost -verify -pubin -inkey signer.pub -in digest.bin -sigfile raw.sig";
        writeBase64("raw.sig", conv::binary_to_base64(signature));
        EXPECT_EQ(openssl(verify), 0);
        signature[7] ^= 0x01;
        writeBase64("raw.sig", conv::binary_to_base64(signature));
        EXPECT_NE(quietOpenssl(verify), 0);
    });
}

// Signing a file the user chooses: the file and folder panels come from the core library's dialogs, the
// saved signatures verify with OpenSSL, and a cancelled choice signs nothing.
TEST_F(CoreKeysTest, SignAFileTheUserChooses)
{
    withContainer([](ORVEXSigner& signer) {
        installDialogHost();
        const json key = selectContainerKey(signer);
        if (key.is_null())
            return;
        const std::string document = "a statement to sign from a file";
        std::ofstream(work("document.txt"), std::ios::binary) << document;

        answerPanel("openPanel", work("document.txt"));
        answerPanel("savePanel", work("document.p7s"));
        signer.sign(json(), key, ORVEXSigner::DETACHED_SIGN_FORMAT);
        EXPECT_EQ(openssl("cms -verify -engine gost -binary -inform DER -in document.p7s -content document.txt "
                          "-CAfile ca.crt -purpose any -out /dev/null"),
                  0);
        std::vector<json> requests = panelRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0]["op"], "openPanel");
        EXPECT_EQ(requests[0]["title"], "Select file to sign");
        EXPECT_EQ(requests[1]["op"], "savePanel");
        EXPECT_EQ(requests[1]["title"], "Select a signature file");

        answerPanel("savePanel", work("document.sig"));
        signer.sign(json(), key, ORVEXSigner::RAW_SIGN_FORMAT);
        ASSERT_EQ(openssl("dgst -engine gost -md_gost12_256 -binary -out digest.bin document.txt"), 0);
        EXPECT_EQ(openssl("pkeyutl -engine gost -verify -pubin -inkey signer.pub -in digest.bin -sigfile document.sig"), 0);

        answerPanel("openPanel", "");
        signer.sign(json(), key, ORVEXSigner::ATTACHED_SIGN_FORMAT);
        requests = panelRequests();
        ASSERT_EQ(requests.size(), 5u);
        EXPECT_EQ(requests[4]["op"], "openPanel");

        answerPanel("openPanel", work(""));
        const json folder = signer.selectFolder("Folder of statements", "statements", "");
        EXPECT_EQ(fs::path(folder.get<std::string>()), fs::path(work("")));
        requests = panelRequests();
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[5]["title"], "Folder of statements");
        EXPECT_EQ(requests[5]["folders"], true);

        ASSERT_EQ(openssl("x509 -in signer.crt -outform DER -out signer.der"), 0);
        std::ifstream der(work("signer.der"), std::ios::binary);
        const std::vector<std::uint8_t> certificate((std::istreambuf_iterator<char>(der)), {});
        signer.showCertificateInfo(conv::binary_to_base64(certificate));
        requests = panelRequests();
        ASSERT_EQ(requests.size(), 7u);
        EXPECT_EQ(requests[6]["op"], "showCertificate");
        EXPECT_EQ(requests[6]["der"], conv::bytes_to_hex(certificate));

        // by the certificate's id: no key is made current first, the certificate's key signs
        const json mine = signer.transmit(json_api::CERTIFICATES_LIST, {{"certType", 1}});
        ASSERT_EQ(mine.size(), 1u);
        answerPanel("openPanel", work("document.txt"));
        answerPanel("savePanel", work("by-id.p7s"));
        signer.sign(mine[0]["certId"], json(), ORVEXSigner::DETACHED_SIGN_FORMAT);
        EXPECT_EQ(openssl("cms -verify -engine gost -binary -inform DER -in by-id.p7s -content document.txt "
                          "-CAfile ca.crt -purpose any -out /dev/null"),
                  0);
    });
}

// Changes, renaming and deletion the user starts: a refusal is shown in a message box titled with the
// product's name and the operation says it failed; a deleted key is gone from the store.
TEST_F(CoreKeysTest, KeyChangesAndTheirMessages)
{
    withContainer([](ORVEXSigner& signer) {
        installDialogHost();
        if (selectContainerKey(signer).is_null())
            return;

        // the provider changes a container's password itself, and a container has no PIN: the core
        // refuses each, the user is told why and no success is claimed
        signer.changePassword();
        signer.changePin();
        // a provider's container keeps its key's name (the panel offers no renaming for these types)
        EXPECT_FALSE(signer.renameKey("renamed"));
        std::vector<json> requests = panelRequests();
        ASSERT_EQ(requests.size(), 3u);
        for (const json& request : requests) {
            EXPECT_EQ(request["op"], "messageBox");
            EXPECT_EQ(request["title"], "ORVEX Darezu");
            EXPECT_FALSE(request["text"].get<std::string>().empty());
        }
        EXPECT_NE(requests[0]["text"], "The password has been successfully changed");
        EXPECT_NE(requests[1]["text"], "User PIN-code successfully changed");

        signer.deleteKey();
        EXPECT_THROW(signer.getKeyList(), BasicException);
        // a deletion that worked shows nothing
        EXPECT_EQ(panelRequests().size(), 3u);
    });
}

// The crypto types whose store the core library reads from a client property: the user's choice is
// recorded under its key before the stores are listed; a cancelled choice lists nothing.
TEST_F(CoreKeysTest, ChosenStoresAreRecorded)
{
    withContainer([](ORVEXSigner& signer) {
        installDialogHost();
        std::ofstream(work("store.dat")) << "not a key store";
        // this core library lists no file or folder stores: the choice is recorded all the same
        answerPanel("openPanel", work("store.dat"));
        EXPECT_THROW(signer.getStoreList("ccom"), BasicException);
        EXPECT_EQ(signer.getProperties(json{"USED_FILE_KEYSTORE"}), json::array({work("store.dat")}));
        std::vector<json> requests = panelRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["files"], true);
        answerPanel("openPanel", work(""));
        EXPECT_THROW(signer.getStoreList("messagepro"), BasicException);
        const json folder = signer.getProperties(json{"USED_MESSAGEPRO_KEYSTORE"});
        ASSERT_EQ(folder.size(), 1u);
        EXPECT_EQ(fs::path(folder[0].get<std::string>()), fs::path(work("")));
        requests = panelRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1]["folders"], true);

        // nothing chosen: no stores, the recorded choice stays
        answerPanel("openPanel", "");
        EXPECT_EQ(signer.getStoreList("ccom34"), json::array());
        EXPECT_EQ(signer.getProperties(json{"USED_FILE_KEYSTORE"}), json::array({work("store.dat")}));

        answerPanel("savePanel", work("saved.txt"));
        signer.saveFileDialog(conv::string_to_base64("saved by the panel"), "*.txt");
        std::ifstream saved(work("saved.txt"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "saved by the panel");
        EXPECT_EQ(panelRequests().back()["title"], "Select a signature file");
    });
}

} // namespace
