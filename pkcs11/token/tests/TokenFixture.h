#pragma once

// A token over the system's own module (test form) with a simulated token in a reader of the test
// PC/SC library, a scratch folder, and a test CA that certifies the token's keys from their requests.
// The suites run for each token class over that module: the small test token and the ZE_ZIZ O Dadozu
// token.
#include "pkcs11/token/tests/TestToken.h"
#include "pkcs11/zuvovi/VUDerKZuvovi.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pki/asn1/Der.h"
#include "pki/testing/OpenSsl.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>

namespace token_test
{

inline std::wstring wide(const std::string& text)
{
    return encoding::utf8_to_utf16(text);
}

enum class Family { Test, Zuvovi };

inline std::string familyName(const ::testing::TestParamInfo<Family>& info)
{
    return info.param == Family::Test ? "TestToken" : "Zuvovi";
}

// How test listings show the parameter.
inline void PrintTo(Family family, std::ostream* out)
{
    *out << (family == Family::Test ? "test token" : "own module token");
}

// The ZE_ZIZ O Dadozu token, counting the token sessions its operations open.
class CountingZuvovi : public VUDerKZuvovi
{
  public:
    using VUDerKZuvovi::VUDerKZuvovi;
    void login(std::wstring_view pin) override
    {
        ++logins;
        VUDerKZuvovi::login(pin);
    }
    int logins = 0;
};

class TokenFixture : public ::testing::TestWithParam<Family>
{
  protected:
    void SetUp() override
    {
        card = didavo_sim::insertToken();
        // A serial of printable characters, as the token's own class needs at least six of them.
        card->serial = {'V', 'D', 'K', '0', '0', '1', '2', '3', '4', '5', '6'};
        // One module serves the token and, on its software slot, the token's hashes.
        modulePath = didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
        token = makeToken(didavo_sim::READER);
        token->setCachedPin(wide(didavo_sim::USER_PIN));
        scratch = std::filesystem::temp_directory_path() / ("orvex-p11token-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
    }
    void TearDown() override
    {
        token->logout();
        token.reset();
        std::filesystem::remove_all(scratch);
        didavo_sim::removeToken();
        card.reset();
        didavo_sim::removeModuleFolder();
    }

    std::string path(const std::string& name) const { return (scratch / name).string(); }

    bool isTestToken() const { return GetParam() == Family::Test; }

    // A store of the suite's token class on the reader. The test token takes its id from the slot's
    // serial; the token's own class reads it itself.
    std::shared_ptr<Pkcs11Token> makeToken(const std::string& reader, const std::string& cryptoType = "zuvovi")
    {
        if (!isTestToken())
            return std::make_shared<CountingZuvovi>(reader);
        auto made = std::make_shared<TestToken>(reader, modulePath, cryptoType);
        const CK_TOKEN_INFO info = made->tokenInfo();
        std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
        serial.erase(serial.find_last_not_of(' ') + 1);
        made->setId(serial);
        return made;
    }

    // The token sessions the store has opened so far.
    int loginCount() const
    {
        if (const auto* test = dynamic_cast<const TestToken*>(token.get()))
            return test->logins;
        return dynamic_cast<const CountingZuvovi&>(*token).logins;
    }

    // Runs an openssl command that must succeed.
    void openssl(const std::string& command)
    {
        const auto result = openssl_cli::run("openssl " + command);
        ASSERT_EQ(result.status, 0) << command;
    }

    // openssl's checks of a request's self-signature: `req -verify` on the whole request (with the empty
    // extension request the system writes when nothing is asked for), and `dgst -verify` over its
    // request info under the key it carries.
    bool requestVerifies(const std::string& request)
    {
        // openssl 3.0 exits with 0 either way and writes its verdict to the error stream.
        const std::string verdict =
            openssl_cli::run("openssl req -verify -engine gost -noout -inform DER -in " + request + " 2>&1 | cat")
                .output;
        const bool selfSignatureOk = verdict.find("self-signature verify OK") != std::string::npos;
        const der::ItemList parts = der::getSequense(openssl_cli::readFile(request));
        openssl_cli::writeFile(path("info"), parts.at(0));
        openssl_cli::writeFile(path("signature"), der::getBitString(parts.at(2)));
        if (openssl_cli::run("openssl req -engine gost -inform DER -in " + request + " -pubkey -noout -out " +
                             path("request-key.pem"))
                .status != 0)
            return false;
        const char* digest = parts.at(2).size() > 100 ? "md_gost12_512" : "md_gost12_256";
        const auto result = openssl_cli::run("openssl dgst -engine gost -" + std::string(digest) + " -verify " +
                                             path("request-key.pem") + " -signature " + path("signature") + " " +
                                             path("info") + " 2>&1");
        const bool infoSignatureOk = result.output.find("Verified OK") != std::string::npos;
        EXPECT_EQ(selfSignatureOk, infoSignatureOk) << verdict;
        return selfSignatureOk && infoSignatureOk;
    }

    // A test CA (GOST R 34.10-2012-256) in the scratch folder, made once per test.
    void makeCa()
    {
        openssl("genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out " + path("ca.key"));
        openssl("req -engine gost -x509 -new -key " + path("ca.key") + " -subj '/CN=Token Test CA' -days 2 -out " +
                path("ca.pem"));
    }

    // The CA's certificate for a token key, from the token's own request (DER).
    ByteVector certify(const KeyRecord& key, const std::string& commonName, int serial)
    {
        SubjectDN subject;
        subject.commonName = commonName;
        Extensions extensions;
        openssl_cli::writeFile(path("req.der"), token->createPkcs10(key, subject, extensions, true,
                                                                   key.digestAlgorithm()));
        EXPECT_TRUE(requestVerifies(path("req.der")));
        openssl("x509 -engine gost -req -inform DER -in " + path("req.der") + " -CA " + path("ca.pem") + " -CAkey " +
                path("ca.key") + " -set_serial " + std::to_string(serial) + " -days 2 -outform DER -out " +
                path("cert.der"));
        return openssl_cli::readFile(path("cert.der"));
    }

    // A logged-in session for arranging objects behind the token's back.
    pkcs11::Helper& arrange()
    {
        if (!token->pkcs11Helper())
            token->login(wide(didavo_sim::USER_PIN));
        return *token->pkcs11Helper();
    }

    std::shared_ptr<cardsim::VuderCard> card;
    std::string modulePath;
    std::shared_ptr<Pkcs11Token> token;
    std::filesystem::path scratch;
};

} // namespace token_test

// Runs a suite of this fixture for every token class.
#define TOKEN_SUITE_FOR_EVERY_FAMILY(Suite)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Families, Suite,                                                                    \
                             ::testing::Values(token_test::Family::Test, token_test::Family::Zuvovi),            \
                             token_test::familyName)
