// Hashing through the commands on the system's own module (its test form with a simulated token):
// the stepwise and the one-call hash of the GOST R 34.11-2012 and SHA digests equal `openssl dgst`,
// whether "zuvovi" is named or taken by default, in both session modes; and requests verified by default
// through the module.
#include "commands/crypto/tests/CaseTestSupport.h"

#include "crypto/testing/OpensslTool.h"
#include "provider/facade/CryptoProviderRU.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using cryptotest::Bytes;
using nlohmann::json;

// Gives each test its own simulated token, module folder, provider and temporary directory. The
// provider is constructed together with the fixture, before SetUp() places the module, so the
// tests count on the module being looked up only when a command needs it.
class OwnModuleCases : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        card = didavo_sim::insertToken();
        didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
    }
    // Undoes SetUp(), taking the token away before the folder of the module that serves it. The
    // provider still exists at this point, because members are destroyed after TearDown().
    void TearDown() override
    {
        didavo_sim::removeToken();
        card.reset();
        didavo_sim::removeModuleFolder();
    }

    // The -r option prints the hex digest, a space and then the file name, so cutting at the first
    // space leaves the digest alone. The configuration in the environment is what makes the GOST
    // digests known to openssl. Each call overwrites the same data file.
    std::string opensslDigest(const std::string& name, const Bytes& data) const
    {
        cryptotest::writeFile(dir.file("data"), data);
        const std::string out = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl dgst -" +
                                                name + " -r '" + dir.file("data").string() + "'");
        return out.substr(0, out.find(' '));
    }

    static std::string lower(std::string text)
    {
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }

    // The stepwise hash (data in two pieces) and the one-call hash, in lower-case hex.
    std::pair<std::string, std::string> bothWays(const Bytes& data, json choice, bool internetBanking)
    {
        // The choice of algorithm goes to 145 only; 146 and 147 carry on with the hash kept in the
        // provider, so these commands must run in this order and on the same provider.
        const auto init = runCase(145, choice, provider, internetBanking);
        EXPECT_EQ(init.code, 0) << init.message;
        const auto half = data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2);
        for (const Bytes& piece : {Bytes(data.begin(), half), Bytes(half, data.end())}) {
            // One byte of data splits into 0 and 1, and the empty piece is skipped; 65 bytes split
            // into 32 and 33.
            if (!piece.empty()) {
                const auto update = runCase(146, {{"data", cryptotest::toHex(piece)}}, provider, internetBanking);
                EXPECT_EQ(update.code, 0) << update.message;
            }
        }
        const auto stepwise = runCase(147, json::object(), provider, internetBanking);
        EXPECT_EQ(stepwise.code, 0) << stepwise.message;
        // The choice was taken by value, so adding the data here leaves the caller's object as it
        // was for the next session mode.
        choice["data"] = cryptotest::toHex(data);
        const auto once = runCase(148, choice, provider, internetBanking);
        EXPECT_EQ(once.code, 0) << once.message;
        // The result of a failed command need not be a string, and get would then throw. The empty
        // pair differs from the expected digests, so the caller's comparison fails as well.
        if (stepwise.code != 0 || once.code != 0)
            return {};
        return {lower(stepwise.result.get<std::string>()), lower(once.result.get<std::string>())};
    }

    std::shared_ptr<cardsim::VuderCard> card;
    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
    cryptotest::TempDir dir;
};

TEST_F(OwnModuleCases, ModuleDigestsMatchOpensslInBothSessionModes)
{
    struct Row {
        std::string oid;
        std::string opensslName;
    };
    const Row rows[] = {{"1.2.643.7.1.1.2.2", "md_gost12_256"},
                        {"1.2.643.7.1.1.2.3", "md_gost12_512"},
                        {"1.3.14.3.2.26", "sha1"},
                        {"2.16.840.1.101.3.4.2.1", "sha256"},
                        {"2.16.840.1.101.3.4.2.3", "sha512"}};
    // 63, 64 and 65 lie around the 64-byte block of most of these digests, where padding and
    // buffering change; 1000 takes many blocks.
    for (const auto size : {1u, 63u, 64u, 65u, 1000u}) {
        const Bytes data = cryptotest::pseudoRandomBytes(size, 7 + size);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.opensslName + " over " + std::to_string(size) + " bytes");
            const std::string expected = opensslDigest(row.opensslName, data);
            // Whole bytes are reversed, not hex digits: "ab01" becomes "01ab" and not "10ba".
            const std::string reversed = lower(cryptotest::toHex(cryptotest::reversed(cryptotest::fromHex(expected))));
            // Named and by default (the default back-end of these digests is the own module).
            for (const json& choice : {json{{"algorithmOid", row.oid}, {"cryptoType", "zuvovi"}},
                                       json{{"algorithmOid", row.oid}}}) {
                EXPECT_EQ(bothWays(data, choice, false), std::make_pair(expected, expected)) << choice;
                // The internet-banking session gives the digest in reversed byte order.
                EXPECT_EQ(bothWays(data, choice, true), std::make_pair(reversed, reversed)) << choice;
            }
        }
    }
}

TEST_F(OwnModuleCases, TheEmptyMessageMatchesOpenssl)
{
    const json choice{{"algorithmOid", "1.2.643.7.1.1.2.2"}, {"cryptoType", "zuvovi"}};
    const std::string expected = opensslDigest("md_gost12_256", {});
    const auto init = runCase(145, choice, provider);
    EXPECT_EQ(init.code, 0) << init.message;
    // Finishes right after the start, with no 146 between, so a hash that was given no data must
    // still have a digest.
    const auto final = runCase(147, json::object(), provider);
    ASSERT_EQ(final.code, 0) << final.message;
    EXPECT_EQ(lower(final.result.get<std::string>()), expected);
}

// 183 with the default crypto type checks requests through the own module's software slot.
TEST_F(OwnModuleCases, RequestsAreVerifiedByDefaultThroughTheOwnModule)
{
    for (const std::string algorithm : {"gost2012_256", "gost2012_512"}) {
        SCOPED_TRACE(algorithm);
        const std::string key = dir.file(algorithm + ".key").string();
        const std::string request = dir.file(algorithm + ".der").string();
        const std::string openssl = "OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl ";
        cryptotest::run(openssl + "genpkey -algorithm " + algorithm + " -pkeyopt paramset:A -out '" + key + "'");
        cryptotest::run(openssl + "req -new -key '" + key + "' -subj '/CN=Request' -outform DER -out '" + request + "'");
        const Bytes der = cryptotest::readFile(request);
        const auto good = runCase(183, {{"certificateRequest", cryptotest::toHex(der)}}, provider);
        ASSERT_EQ(good.code, 0) << good.message;
        EXPECT_EQ(good.result, true);
        Bytes changed = der;
        // Flips one bit in the signature, which comes last in a request and is far longer than 5
        // bytes. The DER lengths stay as they were, so the request can still be read and the
        // answer is false with code 0, not an error.
        changed[changed.size() - 5] ^= 0x01;
        const auto bad = runCase(183, {{"certificateRequest", cryptotest::toHex(changed)}}, provider);
        ASSERT_EQ(bad.code, 0) << bad.message;
        EXPECT_EQ(bad.result, false);
    }
}

} // namespace
