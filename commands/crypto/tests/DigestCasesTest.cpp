// Hashing through the commands: the stepwise and the one-call hash agree with each other and with
// OpenSSL and rhash; the default hash choice and the session's byte order; the stepwise hash's states.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/CommandTestSupport.h"

#include "crypto/testing/OpensslTool.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using cryptotest::Bytes;
using nlohmann::json;

// GOST R 34.11-94, which works on blocks of 32 bytes; the message sizes in the tests below are
// picked around that length.
const std::string GOST94 = "1.2.643.2.2.9";
const std::string STREEBOG256 = "1.2.643.7.1.1.2.2";
// Named outright where a test must hold the parameter set fixed, since the default set changes
// with the session's mode.
const std::string CRYPTOPRO_SET = "1.2.643.2.2.30.1";
const std::string TEST_SET = "1.2.643.2.2.30.0";

// gtest builds a new fixture for each test, so each one starts with a provider on which no hash
// has begun. Within a test the same provider goes to successive runCase calls and carries the
// stepwise hash from 145 through 146 to 147.
class DigestCases : public ::testing::Test
{
  protected:
    // StepsBeforeInitAndBadData compares an English message, so the language must be set before
    // the body runs; TearDown puts Russian back for the tests that follow in the same process.
    void SetUp() override { setAllLanguages(Language::EN); }
    void TearDown() override { setAllLanguages(Language::RU); }

    // What a tool prints first for the data: OpenSSL's "name= hex" or rhash's "hex  name".
    std::string tool(const std::string& command, const Bytes& data) const
    {
        cryptotest::writeFile(dir.file("data"), data);
        // md_gost94 comes from an OpenSSL engine, so the tool needs the engine's configuration;
        // the variable is set for this one command only.
        const std::string output = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' " + command +
                                                   " '" + dir.file("data").string() + "'");
        // For "md_gost94(f)= 3f25\n" the match is at 12 and the newline at 18, so 18 - 12 - 2 = 4
        // characters are taken from position 14. rhash prints no "= ", and its hash ends at the
        // first space.
        const auto equals = output.find("= ");
        if (equals != std::string::npos)
            return output.substr(equals + 2, output.find('\n') - equals - 2);
        return output.substr(0, output.find(' '));
    }

    // The stepwise hash of the data in two pieces, and the one-call hash, in hex.
    std::pair<std::string, std::string> bothWays(const Bytes& data, json choice, bool internetBanking)
    {
        // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and
        // cannot stand in a function that returns the pair.
        EXPECT_EQ(runCase(145, choice, provider, internetBanking).code, 0);
        // Rounded down: 33 bytes split into 16 and 17, so a block is put together across two
        // calls, and 1 byte splits into 0 and 1.
        const auto half = data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2);
        for (const Bytes& piece : {Bytes(data.begin(), half), Bytes(half, data.end())}) {
            // 146 refuses empty data, so the empty first half of a one-byte message must be left
            // out.
            if (!piece.empty()) {
                EXPECT_EQ(runCase(146, {{"data", cryptotest::toHex(piece)}}, provider, internetBanking).code, 0);
            }
        }
        const auto stepwise = runCase(147, json::object(), provider, internetBanking);
        EXPECT_EQ(stepwise.code, 0) << stepwise.message;
        // Added only now, so that 145 above gets the choice without the message. The parameter is
        // a copy, and the caller can pass the same choice again.
        choice["data"] = cryptotest::toHex(data);
        const auto once = runCase(148, choice, provider, internetBanking);
        EXPECT_EQ(once.code, 0) << once.message;
        // Both are put in lower case to compare with the tools' output. A result that is not a
        // string makes get throw, which ends the test.
        return {lower(stepwise.result.get<std::string>()), lower(once.result.get<std::string>())};
    }

    static std::string lower(std::string text)
    {
        // The unsigned char parameter matters: std::tolower is undefined for negative values other
        // than EOF.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }
    static std::string reversedHex(const std::string& hex)
    {
        // Reverses whole bytes and not hex digits: "0a1b" becomes "1b0a".
        return lower(cryptotest::toHex(cryptotest::reversed(cryptotest::fromHex(hex))));
    }

    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
    cryptotest::TempDir dir;
};

TEST_F(DigestCases, SoftwareDigestsMatchOpenssl)
{
    struct Row {
        std::string oid;
        std::string opensslDigest;
    };
    const Row rows[] = {{GOST94, "md_gost94"},
                        {"1.3.14.3.2.26", "sha1"},
                        {"2.16.840.1.101.3.4.2.1", "sha256"},
                        {"2.16.840.1.101.3.4.2.3", "sha512"}};
    // One byte, one below, at and above a 32-byte block, and a long message with a partial tail
    // (1000 = 31 * 32 + 8).
    for (const auto size : {1u, 31u, 32u, 33u, 1000u}) {
        const Bytes data = cryptotest::pseudoRandomBytes(size, size);
        for (const auto& row : rows) {
            const std::string expected = tool("openssl dgst -" + row.opensslDigest, data);
            // Both settings are explicit because the defaults differ: SHA-256 would go to
            // "zuvovi", and a banking session would hash GOST94 with the test set, so its digest
            // would not be the reverse of the expected one.
            const json choice{{"algorithmOid", row.oid}, {"cryptoType", "std"}, {"paramSet", CRYPTOPRO_SET}};
            const auto [stepwise, once] = bothWays(data, choice, false);
            EXPECT_EQ(stepwise, expected) << row.oid << " " << size;
            EXPECT_EQ(once, expected) << row.oid << " " << size;
            // The internet-banking session gives the same digest in reversed byte order.
            const auto [stepwiseIb, onceIb] = bothWays(data, choice, true);
            EXPECT_EQ(stepwiseIb, reversedHex(expected)) << row.oid << " " << size;
            EXPECT_EQ(onceIb, reversedHex(expected)) << row.oid << " " << size;
        }
    }
}

TEST_F(DigestCases, GostDigestsMatchRhashInBothSessionModes)
{
    // Less than a block, exactly one block, and two blocks with a tail of 13 bytes.
    for (const auto size : {1u, 32u, 77u}) {
        const Bytes data = cryptotest::pseudoRandomBytes(size, 100 + size);
        // The default parameter set follows the session's mode: CryptoPro outside, test set inside.
        const auto [plain, plainOnce] = bothWays(data, {{"algorithmOid", GOST94}}, false);
        EXPECT_EQ(plain, tool("rhash --gost94-cryptopro", data)) << size;
        EXPECT_EQ(plainOnce, plain);
        const auto [banking, bankingOnce] = bothWays(data, {{"algorithmOid", GOST94}}, true);
        // Two things change together in this mode, the parameter set and the byte order, hence the
        // other rhash option as well as the reversal.
        EXPECT_EQ(banking, reversedHex(tool("rhash --gost94", data))) << size;
        EXPECT_EQ(bankingOnce, banking);
    }
}

TEST_F(DigestCases, EmptyMessageProcessesOneZeroBlock)
{
    // OpenSSL's engine hashes the empty message the same way for the CryptoPro set; rhash skips the block.
    const std::string expected = tool("openssl dgst -md_gost94", {});
    // The literal pins the tool's answer, so a failed or differently configured openssl shows up
    // here and not as a wrong digest of the commands.
    EXPECT_EQ(expected, "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8");
    const json choice{{"algorithmOid", GOST94}};
    // 148 takes a missing "data" as the empty message; the last check gets the same digest from an
    // empty string.
    EXPECT_EQ(lower(runCase(148, choice, provider).result.get<std::string>()), expected);
    // 147 may follow 145 directly, with no piece given.
    ASSERT_EQ(runCase(145, choice, provider).code, 0);
    EXPECT_EQ(lower(runCase(147, json::object(), provider).result.get<std::string>()), expected);
    EXPECT_EQ(lower(runCase(148, {{"algorithmOid", GOST94}, {"data", ""}}, provider).result.get<std::string>()),
              expected);
}

TEST_F(DigestCases, OneCallHashLeavesTheStepwiseHashAlone)
{
    const json choice{{"algorithmOid", GOST94}};
    ASSERT_EQ(runCase(145, choice, provider).code, 0);
    ASSERT_EQ(runCase(146, {{"data", "010203"}}, provider).code, 0);
    // Another algorithm runs on the same provider between two pieces; if it shared the stepwise
    // context, the digest read by 147 would change.
    ASSERT_EQ(runCase(148, {{"algorithmOid", "1.3.14.3.2.26"}, {"cryptoType", "std"}, {"data", "FF"}}, provider).code, 0);
    ASSERT_EQ(runCase(146, {{"data", "04050607"}}, provider).code, 0);
    const auto stepwise = runCase(147, {{"format", "base64"}}, provider);
    const Bytes all{1, 2, 3, 4, 5, 6, 7};
    // The base64 text stands for the bytes 01 to 07, the same message as the two hex pieces above.
    const auto once = runCase(148, {{"algorithmOid", GOST94}, {"data", "AQIDBAUGBw=="}, {"format", "base64"}}, provider);
    EXPECT_EQ(stepwise.result, once.result);
    EXPECT_EQ(lower(runCase(148, {{"algorithmOid", GOST94}, {"data", cryptotest::toHex(all)}}, provider)
                        .result.get<std::string>()),
              tool("openssl dgst -md_gost94", all));
    // A new init starts afresh.
    ASSERT_EQ(runCase(145, choice, provider).code, 0);
    // The digest of the empty message shows that nothing of the seven bytes is left.
    EXPECT_EQ(lower(runCase(147, json::object(), provider).result.get<std::string>()),
              tool("openssl dgst -md_gost94", {}));
}

TEST_F(DigestCases, StepsBeforeInitAndBadData)
{
    for (const std::uint32_t id : {146u, 147u}) {
        const auto answer = runCase(id, {{"data", "00"}}, provider);
        EXPECT_EQ(answer.code, 369) << id;
        EXPECT_EQ(answer.message, "Hash-function context is not initialized") << id;
        EXPECT_EQ(answer.data, "") << id;
    }
    // 146 before 145 only: a one-call hash does not start the stepwise one.
    ASSERT_EQ(runCase(148, {{"algorithmOid", GOST94}}, provider).code, 0);
    EXPECT_EQ(runCase(146, {{"data", "00"}}, provider).code, 369);

    ASSERT_EQ(runCase(145, {{"algorithmOid", GOST94}}, provider).code, 0);
    // The context exists now, so the missing parameter is what gets reported, with 203.
    EXPECT_EQ(runCase(146, json::object(), provider).code, 203);
    const auto empty = runCase(146, {{"data", ""}}, provider);
    // The exact code is left open; it must only be a failure other than the missing context.
    EXPECT_NE(empty.code, 0);
    EXPECT_NE(empty.code, 369);
    EXPECT_NE(runCase(146, {{"data", "0G"}}, provider).code, 0);
    EXPECT_NE(runCase(146, {{"data", "00"}, {"format", "octal"}}, provider).code, 0);
    EXPECT_NE(runCase(148, {{"algorithmOid", "1.2.3.4"}}, provider).code, 0);
    // Without an OID the key's digest is meant, and no key is selected.
    EXPECT_NE(runCase(145, json::object(), provider).code, 0);
    EXPECT_NE(runCase(148, json::object(), provider).code, 0);
}

TEST_F(DigestCases, DefaultsFollowTheDigestAndTheKey)
{
    auto fake = std::make_shared<fake::FakeCryptoProvider>();
    // The call is recorded before it throws, so its arguments can be read without a working digest
    // engine.
    fake->alwaysThrows("initDigestEngine", FunctionNotImplemented());
    const auto backEnd = [&](const json& params) {
        runCase(145, params, fake);
        const auto calls = fake->calls("initDigestEngine");
        return calls.empty() ? std::string() : calls.back().arguments.at(0);
    };
    EXPECT_EQ(backEnd({{"algorithmOid", GOST94}}), "std");
    EXPECT_EQ(backEnd({{"algorithmOid", STREEBOG256}}), "zuvovi");
    EXPECT_EQ(backEnd({{"algorithmOid", "1.2.643.7.1.1.2.3"}}), "zuvovi");
    EXPECT_EQ(backEnd({{"algorithmOid", "2.16.840.1.101.3.4.2.1"}}), "zuvovi");
    EXPECT_EQ(backEnd({{"algorithmOid", GOST94}, {"cryptoType", "cryptopro"}}), "cryptopro");
    KeyInfo key;
    key.digestAlgorithmOid = STREEBOG256;
    // Queued for one call: the next request names no algorithm and takes the digest of this key.
    fake->returns("getKeyInfo", key);
    EXPECT_EQ(backEnd(json::object()), "zuvovi");
    fake->throws("getKeyInfo", KeyNotSelected());
    // Counted because backEnd reads the last recorded call and would show an earlier one if the
    // request stopped before the engine.
    const auto count = fake->count("initDigestEngine");
    const auto answer = runCase(145, json::object(), fake);
    EXPECT_EQ(answer.message, KeyNotSelected().what());
    EXPECT_EQ(fake->count("initDigestEngine"), count);
    // The module's back-end is not installed for this test: its loading error is the answer.
    const auto noModule = runCase(148, {{"algorithmOid", STREEBOG256}}, provider);
    EXPECT_NE(noModule.code, 0);
    EXPECT_TRUE(noModule.result.is_null() || noModule.result == json::object()) << noModule.result;
}

} // namespace
