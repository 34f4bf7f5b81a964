// The key-store and key commands through transmit on containers of the CSP stand-in, as the test user;
// the session's provider is the real one.

#include "api/testing/ApiTestSupport.h"
#include "commands/crypto/tests/TransmitSession.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Encoding.h"
#include "base/json/BinaryFormat.h"
#include "pki/testing/OpenSsl.h"
#include "provider/csp/Wrapper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

using nlohmann::json;

using transmit_session::run;

// The test user's CSP settings: a password program and one reader besides the disk.
void prepareCspHome()
{
    const std::string home = apitest::home();
    fs::remove_all(home + "/.orvex-csp");
    fs::create_directories(home + "/.orvex-csp");
    ::chmod((home + "/.orvex-csp").c_str(), 0700);
    std::ofstream(home + "/askpass") << "#!/bin/sh\nprintf secret\n";
    ::chmod((home + "/askpass").c_str(), 0700);
    std::ofstream(home + "/.orvex-csp/csp.conf") << "askpass " << home << "/askpass\nenv DISPLAY=:99\nreader READER_1\n";
    ::chmod((home + "/.orvex-csp/csp.conf").c_str(), 0600);
}

class ContainerCommandsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ORVEX_API_REQUIRE_TEST_USER();
        fs::remove_all(capi::CSP_LIB_DIR);
        fs::create_directories(capi::CSP_LIB_DIR);
        for (const char* name : {"libcapi10.so", "libcapi20.so", "librdrsup.so"})
            fs::copy_file(std::string(STAND_IN_DIR) + "/" + name, std::string(capi::CSP_LIB_DIR) + name);
    }
    void TearDown() override { fs::remove_all(capi::CSP_LIB_DIR); }

    template <class Body> void asTestUser(Body body)
    {
        apitest::asTestUser([&] {
            prepareCspHome();
            orvex_signer::localization().setLanguage(Language::EN);
            const std::string session = run(10, json::object(), "").result.get<std::string>();
            body(session);
            fs::remove_all(apitest::home() + "/.orvex-csp");
            fs::remove(apitest::home() + "/askpass");
        });
    }
};

TEST_F(ContainerCommandsTest, CspReaders)
{
    asTestUser([](const std::string& session) {
        EXPECT_EQ(run(112, json::object(), session).result, json({"HDIMAGE", "READER_1"}));
    });
}

// A new container gets a GOST R 34.10-2001 key without a password dialog; its password is the CSP's
// business, renaming and deleting work and show in the list.
TEST_F(ContainerCommandsTest, KeyLifeInAContainer)
{
    asTestUser([](const std::string& session) {
        EXPECT_EQ(run(100, {{"type", 2}}, session).result, json::array());
        const JsonAnswer fresh = run(109, {{"type", 2}, {"createNewStore", true}}, session);
        ASSERT_EQ(fresh.error.code(), 0) << fresh.error.what();

        // The answer is the new key's public key, as 125 gives it for the current key.
        const JsonAnswer made =
            run(130, {{"systemId", 1}, {"keyAlias", "container key"}, {"oid", "1.2.643.2.2.35.1"}}, session);
        ASSERT_EQ(made.error.code(), 0) << made.error.what();
        const JsonAnswer publicKey = run(125, json::object(), session);
        ASSERT_EQ(publicKey.error.code(), 0) << publicKey.error.what();
        EXPECT_EQ(made.result, publicKey.result);
        EXPECT_EQ(conv::format_to_binary(made.result.get<std::string>(), "hex").size(), 64u);
        const JsonAnswer key = run(127, json::object(), session);
        ASSERT_EQ(key.error.code(), 0) << key.error.what();
        // A container's key goes by the container's name.
        const std::string alias = key.result["keyAlias"];
        EXPECT_EQ(alias, "\\\\.\\HDIMAGE\\container key");
        EXPECT_EQ(key.result["signAlgorithmOid"], "1.2.643.2.2.19");

        const JsonAnswer stores = run(111, {{"type", 2}}, session);
        ASSERT_EQ(stores.error.code(), 0) << stores.error.what();
        ASSERT_EQ(stores.result.size(), 1u);
        const std::string product = stores.result[0]["cryptoName"];
        ASSERT_FALSE(product.empty());

        const JsonAnswer change = run(133, json::object(), session);
        EXPECT_EQ(change.error.code(), 383);
        const std::string text = encoding::cp1251_to_utf8(change.error.what());
        const auto first = text.find(product);
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_NE(text.find(product, first + 1), std::string::npos) << text;

        // The CSP names its keys itself: the provider leaves a container's key as it is.
        EXPECT_EQ(run(134, {{"newKeyAlias", "renamed"}}, session).result, json::object());
        const JsonAnswer listed = run(120, json::object(), session);
        ASSERT_EQ(listed.result.size(), 1u) << listed.result.dump();
        EXPECT_EQ(listed.result[0]["keyAlias"], alias);

        // Deleting the only key removes the container: nothing is selected and nothing listed.
        EXPECT_EQ(run(135, json::object(), session).result, json::object());
        EXPECT_EQ(run(120, json::object(), session).error.code(), 347);
        EXPECT_EQ(run(100, {{"type", 2}}, session).result, json::array());
    });
}

// A 2012 key asked for with a request: the answer is a DER request that openssl takes, for the key
// 125 gives; a 2001 key refuses a request.
TEST_F(ContainerCommandsTest, RequestForANewContainerKey)
{
    asTestUser([](const std::string& session) {
        ASSERT_EQ(run(109, {{"type", 2}, {"createNewStore", true}}, session).error.code(), 0);
        const json requestParams{
            {"subjectDN", {{"commonName", "Иванов Иван"}, {"country", "RU"}}},
            {"extensions",
             {{"keyUsage", {{"digitalSignature", true}, {"nonRepudiation", true}}},
              {"extendedKeyUsage", {{"oids", json::array({"1.3.6.1.5.5.7.3.2"})}}}}}};
        const JsonAnswer made = run(130,
                                    {{"systemId", 2},
                                     {"keyAlias", "request key"},
                                     {"oid", "1.2.643.7.1.2.1.1.1"},
                                     {"signAlgorithmOid", "1.2.643.7.1.1.3.2"},
                                     {"certificateRequestParams", requestParams}},
                                    session);
        ASSERT_EQ(made.error.code(), 0) << made.error.what();
        const ByteVector request = conv::format_to_binary(made.result.get<std::string>(), "hex");
        const std::string file = apitest::home() + "/request.der";
        openssl_cli::writeFile(file, request);
        // openssl 3.0 exits with 0 either way and writes its verdict to the error stream.
        const std::string verdict =
            openssl_cli::run("openssl req -verify -engine gost -noout -inform DER -in '" + file + "' 2>&1 | cat").output;
        EXPECT_NE(verdict.find("self-signature verify OK"), std::string::npos) << verdict;
        const std::string text =
            openssl_cli::run("openssl req -engine gost -noout -text -nameopt utf8,-esc_msb -inform DER -in '" + file + "'")
                .output;
        EXPECT_NE(text.find("CN=Иванов Иван"), std::string::npos) << text;
        EXPECT_NE(text.find("GOST R 34.10-2012 with 256 bit modulus"), std::string::npos) << text;
        EXPECT_NE(text.find("Digital Signature, Non Repudiation"), std::string::npos) << text;
        // A changed signature is refused.
        ByteVector changed = request;
        changed[changed.size() - 3] ^= 0x01;
        openssl_cli::writeFile(file, changed);
        EXPECT_EQ(openssl_cli::run("openssl req -verify -engine gost -noout -inform DER -in '" + file + "' 2>&1 | cat")
                      .output.find("self-signature verify OK"),
                  std::string::npos);
        std::filesystem::remove(file);

        // 125 gives the key's X then Y as openssl shows them (big-endian).
        const JsonAnswer publicKey = run(125, json::object(), session);
        ASSERT_EQ(publicKey.error.code(), 0) << publicKey.error.what();
        // openssl leaves out leading zero digits.
        const auto coordinate = [&text](const std::string& name) {
            const std::size_t at = text.find(" " + name + ":");
            if (at == std::string::npos)
                return std::string();
            const std::string digits = text.substr(at + 3, text.find('\n', at) - at - 3);
            return std::string(64 - std::min<std::size_t>(64, digits.size()), '0') + digits;
        };
        EXPECT_EQ(conv::format_to_binary(publicKey.result.get<std::string>(), "hex"),
                  conv::format_to_binary(coordinate("X") + coordinate("Y"), "hex"))
            << text;

        // The default algorithm of a container is GOST R 34.10-2001, which takes no request.
        const JsonAnswer old = run(130,
                                   {{"systemId", 3},
                                    {"keyAlias", "old key"},
                                    {"oid", "1.2.643.2.2.35.1"},
                                    {"certificateRequestParams", requestParams}},
                                   session);
        EXPECT_NE(old.error.code(), 0);
    });
}

} // namespace
