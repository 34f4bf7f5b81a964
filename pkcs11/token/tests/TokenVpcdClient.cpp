// The test token over the system's own module with the simulated token behind the real pcscd and the
// vpcd driver; pkcs11-tool and openssl see what it did. Each case runs in its own private pcscd with a
// fresh token (token_vpcd.sh), so the cases are run one at a time with --gtest_filter.
#include "pkcs11/token/tests/TestToken.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/keys/Pkcs11KeyRecord.h"
#include "pki/asn1/Der.h"
#include "pki/testing/OpenSsl.h"
#include "pki/pkcs10/Pkcs10.h"
#include "provider/keys/MetaInfoContainer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace
{

using token_test::TestToken;

const char* const READER = "Orvex Sim 00 00";
const char* const PIN = "12345678";
const char* const SO_PIN = "87654321";
const AlgorithmId& SIGN_256 = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN;

std::wstring wide(const std::string& text)
{
    return encoding::utf8_to_utf16(text);
}

class TokenVpcd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        token = std::make_shared<TestToken>(READER, DIDAVO_MODULE_PATH);
        const CK_TOKEN_INFO info = token->tokenInfo();
        std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
        token->setId(serial.erase(serial.find_last_not_of(' ') + 1));
        token->setCachedPin(wide(PIN));
        scratch = std::filesystem::temp_directory_path() / ("orvex-token-vpcd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
    }
    void TearDown() override
    {
        token->logout();
        std::filesystem::remove_all(scratch);
    }

    std::string path(const std::string& name) const { return (scratch / name).string(); }

    // pkcs11-tool on the first reader's slot through the same pcscd; its output and error text.
    static openssl_cli::Result tool(const std::string& arguments)
    {
        return openssl_cli::runWithErrors(std::string("timeout 60 pkcs11-tool --module ") + DIDAVO_MODULE_PATH + " --slot 1 " +
                          arguments);
    }
    // A GOST R 34.10-2012-256 pair made by pkcs11-tool under an id (hex).
    void toolPair(const std::string& id)
    {
        const auto made = tool("--login --pin " + std::string(PIN) +
                               " --keypairgen --private --key-type GOSTR3410-2012-256:A --id " + id);
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_NE(made.output.find("Private Key Object"), std::string::npos) << made.output;
    }

    std::shared_ptr<TestToken> token;
    std::filesystem::path scratch;
};

// After changePin the module, through pcscd, takes the new PIN from another client and refuses the old.
TEST_F(TokenVpcd, ChangedPinLogsInWithPkcs11Tool)
{
    token->changePin(L"11223344");
    const auto fresh = tool("--login --pin 11223344 -O");
    EXPECT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_EQ(fresh.output.find("CKR_PIN_INCORRECT"), std::string::npos) << fresh.output;
    const auto old = tool("--login --pin " + std::string(PIN) + " -O");
    EXPECT_NE(old.output.find("CKR_PIN_INCORRECT"), std::string::npos) << old.output;
    // The token's own session takes the cached new PIN; one try was spent by the old one.
    token->updateKeysInfo();
    EXPECT_THROW(token->login(wide(PIN)), InvalidPassword);
}

// Empty PINs stop before the module; wrong ones count down to a blocked PIN that pkcs11-tool sees too.
TEST_F(TokenVpcd, PinErrorsThroughPcscd)
{
    const int tries = token->pinTries();
    ASSERT_GT(tries, 2);
    EXPECT_THROW(token->login(L""), PinLengthRange);
    EXPECT_THROW(token->initPin(L"", L"12345678"), PinLengthRange);
    EXPECT_THROW(token->initPin(wide(SO_PIN), L""), PinLengthRange);
    EXPECT_EQ(token->pinTries(), tries);

    bool sawTwo = false;
    int previous = tries;
    for (int attempt = 0; attempt < tries; ++attempt) {
        try {
            token->login(L"00000000");
            FAIL() << "a wrong PIN logged in";
        } catch (const InvalidPassword& error) {
            EXPECT_EQ(error.tries(), previous - 1);
            sawTwo = sawTwo || error.tries() == 2;
            previous = error.tries();
        } catch (const PinBlocked&) {
            EXPECT_EQ(previous, 1);
            previous = 0;
            break;
        }
    }
    EXPECT_TRUE(sawTwo);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(token->pinTries(), 0);
    // pkcs11-tool finds the right PIN refused and the token's PIN locked.
    const auto refused = tool("--login --pin " + std::string(PIN) + " -O");
    EXPECT_NE(refused.status, 0) << refused.output;
    const auto flags = tool("-L");
    EXPECT_NE(flags.output.find("user PIN locked"), std::string::npos) << flags.output;
}

// The next key id is the smallest free one byte after 01, whatever made the keys and however long
// their ids are.
TEST_F(TokenVpcd, KeyIdsOfPairsMadeByPkcs11Tool)
{
    struct Step {
        const char* added;
        std::uint8_t next;
    };
    const Step steps[] = {
        {"", 1}, {"02", 1}, {"00000105", 1}, {"0101", 3}, {"0103", 4}, {"01", 4},
    };
    for (const Step& step : steps) {
        if (*step.added != '\0')
            toolPair(step.added);
        token->login(wide(PIN));
        EXPECT_EQ(token->getNextKeyId(), (ByteVector{0x01, step.next})) << step.added;
        token->logout();
    }
    token->login(wide(PIN));
    ByteVector ids = token->keyFilesIds(CKO_PRIVATE_KEY);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (ByteVector{1, 1, 2, 3, 5}));
    EXPECT_EQ(token->findMinFreeId(CKO_PRIVATE_KEY, 3), 4);
    token->logout();
}

// A key made with a password: pkcs11-tool shows the container as its label; its hash signature passes
// openssl under the public key the token gives; deleting it after its public half went leaves nothing.
TEST_F(TokenVpcd, PasswordKeySignsAndGoes)
{
    const std::wstring password = L"пароль";
    token->createNewKey("vpcd key", 7, SIGN_256, tc26_gost_3410::paramSetA_256, "zuvovi", password);
    const auto key = pkcs11::key(token->findKeyByAlias("vpcd key", true));
    ASSERT_EQ(key->keyId(), (ByteVector{0x01, 0x01}));

    const auto objects = tool("--login --pin " + std::string(PIN) + " -O");
    const std::string marker = "label:      ";
    const std::size_t privateAt = objects.output.find("Private Key Object");
    ASSERT_NE(privateAt, std::string::npos) << objects.output;
    const std::size_t labelAt = objects.output.find(marker, privateAt);
    ASSERT_NE(labelAt, std::string::npos) << objects.output;
    const std::size_t labelEnd = objects.output.find('\n', labelAt);
    const std::string label = objects.output.substr(labelAt + marker.size(), labelEnd - labelAt - marker.size());
    const MetaInfoContainer container(label, false);
    EXPECT_EQ(container.maxTries(), 16);
    EXPECT_EQ(container.payload(), key->data(FORMAT_VERSION_1));

    openssl_cli::writeFile(path("data"), ByteVector(500, 0x5A));
    ASSERT_EQ(openssl_cli::run("openssl dgst -engine gost -md_gost12_256 -binary -out " + path("hash") + " " +
                               path("data"))
                  .status,
              0);
    const ByteVector hash = openssl_cli::readFile(path("hash"));
    ASSERT_EQ(hash.size(), 32u);
    token->setCachedPassword(std::string(key->alias()), password);
    token->login(wide(PIN));
    // The token takes the digest in the system's order, the reverse of openssl's bytes.
    const ByteVector signature = token->signHash(*key, ByteVector(hash.rbegin(), hash.rend()), SIGN_256);
    token->logout();
    ASSERT_EQ(signature.size(), 64u);
    // The key getPublicKeyImpl gives, as a certificate carries it (coordinates little-endian again).
    const Pkcs10::PublicKeyInfo keyInfo{GOST_R_3410_2012_256, ObjectIdentifier(tc26_gost_3410::paramSetA_256),
                                        token->publicKey(*key, ENDIAN_0)};
    openssl_cli::writeFile(path("key.der"), der::encode(keyInfo));
    // openssl wants the signature's halves the other way round.
    ByteVector forOpenssl(signature.begin() + 32, signature.end());
    forOpenssl.insert(forOpenssl.end(), signature.begin(), signature.begin() + 32);
    openssl_cli::writeFile(path("signature"), forOpenssl);
    const std::string verify = "openssl pkeyutl -verify -engine gost -pubin -keyform DER -inkey " + path("key.der") +
                               " -in " + path("hash") + " -sigfile " + path("signature") + " 2>&1 | cat";
    const std::string verdict = openssl_cli::run(verify).output;
    EXPECT_NE(verdict.find("Signature Verified Successfully"), std::string::npos) << verdict;
    ByteVector other = hash;
    other[0] ^= 1;
    openssl_cli::writeFile(path("hash"), other);
    EXPECT_EQ(openssl_cli::run(verify).output.find("Signature Verified Successfully"), std::string::npos);

    const auto gone = tool("--login --pin " + std::string(PIN) + " --delete-object --type pubkey --id 0101");
    ASSERT_EQ(gone.status, 0) << gone.output;
    token->deleteKey(*key);
    EXPECT_TRUE(token->getKeys().empty());
    const auto after = tool("--login --pin " + std::string(PIN) + " -O");
    EXPECT_EQ(after.output.find("Key Object"), std::string::npos) << after.output;
}

// tokenInfo goes to the slot of its own reader (the personalised token, beside a blank one in the
// second reader); a reader that is not there ends in DeviceNotFound.
TEST_F(TokenVpcd, TokenInfoPicksItsReader)
{
    const CK_TOKEN_INFO first = token->tokenInfo();
    EXPECT_NE(first.flags & CKF_TOKEN_INITIALIZED, 0u);
    TestToken blank("Orvex Sim 00 01", DIDAVO_MODULE_PATH);
    EXPECT_EQ(blank.tokenInfo().flags & CKF_TOKEN_INITIALIZED, 0u);
    // pkcs11-tool sees the same: only the first reader's token is initialised.
    const auto listing = openssl_cli::runWithErrors(std::string("timeout 60 pkcs11-tool --module ") + DIDAVO_MODULE_PATH + " -L");
    const std::size_t firstSlot = listing.output.find("Orvex Sim 00 00");
    const std::size_t secondSlot = listing.output.find("Orvex Sim 00 01");
    ASSERT_NE(firstSlot, std::string::npos) << listing.output;
    ASSERT_NE(secondSlot, std::string::npos) << listing.output;
    ASSERT_LT(firstSlot, secondSlot) << listing.output;
    const std::string firstBlock = listing.output.substr(firstSlot, secondSlot - firstSlot);
    const std::string secondBlock = listing.output.substr(secondSlot, listing.output.find("Slot", secondSlot) - secondSlot);
    EXPECT_NE(firstBlock.find("token initialized"), std::string::npos) << listing.output;
    EXPECT_NE(secondBlock.find("uninitialized"), std::string::npos) << listing.output;

    TestToken missing("No Such Reader", DIDAVO_MODULE_PATH);
    EXPECT_THROW(missing.tokenInfo(), DeviceNotFound);
}

} // namespace
