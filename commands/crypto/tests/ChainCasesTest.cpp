// "/certificate/verify" on the real provider through the test form of the system's own module: chains
// that OpenSSL made, given with copies of their certificates, with roots, loops and look-alike issuers.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/OwnModuleInReader.h"

#include "base/json/BinaryFormat.h"
#include "crypto/testing/OpensslTool.h"
#include "provider/errors/CpTexts.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using cryptotest::Bytes;
using nlohmann::json;

// The certificates of one openssl-made set by name; "N*name" stands for N copies.
std::vector<Bytes> certificates(const std::string& set, const std::vector<std::string>& names)
{
    // Names keep their order and copies stand next to each other, so an index reported for the
    // chain can be traced back to the row that built it.
    std::vector<Bytes> out;
    for (const std::string& entry : names) {
        const std::size_t star = entry.find('*');
        // "2000*inter" has its star at 4: the count is "2000" and the name "inter". A bare "ee"
        // counts as one copy. std::stoul throws when no digits stand before the star.
        const std::size_t copies = star == std::string::npos ? 1 : std::stoul(entry.substr(0, star));
        const std::string name = star == std::string::npos ? entry : entry.substr(star + 1);
        const Bytes der = cryptotest::readFile(std::string(CHAIN_DIR) + "/" + set + "/" + name + ".der");
        // An expectation does not stop the helper: an empty read marks the test failed and the
        // empty entry still goes into the list.
        EXPECT_FALSE(der.empty()) << set << "/" << name;
        out.insert(out.end(), copies, der);
    }
    return out;
}

json hexList(const std::vector<Bytes>& list)
{
    // Starting from an array keeps an empty list as [] in the request; a default json value would
    // be null.
    json out = json::array();
    for (const Bytes& der : list)
        out.push_back(conv::binary_to_format(der, "hex"));
    return out;
}

class ChainCases : public ::testing::Test
{
  protected:
    // Both lists come from the same set, so a row cannot mix parameter sets. Neither revocation
    // lists nor a format are sent, which leaves hexList's hex to match what the command reads by
    // default.
    CaseAnswer verify(const std::string& set, const std::vector<std::string>& chain,
                      const std::vector<std::string>& trusted)
    {
        return runCase(180,
                       {{"certificateChain", hexList(certificates(set, chain))},
                        {"trustedCertificates", hexList(certificates(set, trusted))}},
                       provider);
    }

    // Declared before the provider, so the module is in place when the provider is built and
    // outlives the fixture's reference to it.
    const OwnModuleInReader module;
    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
};

// The codes differ in what the answer's data holds: the loop rows expect an error name there, the
// other two a position in the chain.
constexpr int LOOP = 333;
constexpr int SIGNATURE = 386;
constexpr int NO_ISSUER = 389;

TEST_F(ChainCases, CopiesRootsLoopsAndLookAlikes)
{
    struct Row {
        const char* name;
        std::vector<std::string> chain;
        std::vector<std::string> trusted;
        int code;
        // Empty for a passing chain. For a bad signature or an absent issuer it is the zero-based
        // position, as decimal text, of the certificate that could not be verified.
        std::string data;
    };
    // With {"ee", "inter"} under the look-alike root, "ee" at 0 verifies with "inter", and "inter"
    // at 1 fails, hence "1"; "forged" fails at once, hence "0". In the last row the 2,000 copies
    // hold positions 1 to 2000, and the first is the one named. A trusted certificate need not be
    // a root: "inter" alone ends the path for "ee".
    const Row rows[] = {
        {"leaf and intermediate", {"ee", "inter"}, {"root"}, 0, ""},
        {"leaf under its trusted issuer", {"ee"}, {"inter"}, 0, ""},
        {"intermediate alone", {"inter"}, {"root"}, 0, ""},
        {"leaf twice", {"ee", "ee", "inter"}, {"root"}, 0, ""},
        {"leaf twice under its trusted issuer", {"ee", "ee"}, {"inter"}, 0, ""},
        {"intermediate twice", {"ee", "inter", "inter"}, {"root"}, 0, ""},
        {"trusted twice", {"ee", "inter"}, {"root", "root"}, 0, ""},
        {"intermediate in the chain and trusted", {"ee", "inter"}, {"inter", "root"}, 0, ""},
        {"leaf and 2,000 copies of the intermediate", {"ee", "2000*inter"}, {"root"}, 0, ""},
        {"2,000 copies of a certificate off the path", {"ee", "inter", "2000*loopA"}, {"root"}, 0, ""},
        {"2,000 trusted copies", {"ee", "inter"}, {"2000*root"}, 0, ""},
        // A root issues itself: given in the chain, the walk goes round.
        {"root in the chain and trusted", {"root"}, {"root"}, LOOP, "CKR_FUNCTION_REJECTED"},
        {"root twice in the chain", {"root", "root"}, {"root"}, LOOP, "CKR_FUNCTION_REJECTED"},
        {"root after the intermediate", {"ee", "inter", "root"}, {"root"}, LOOP, "CKR_FUNCTION_REJECTED"},
        {"leaf and 2,000 copies of the root", {"ee", "inter", "2000*root"}, {"root"}, LOOP, "CKR_FUNCTION_REJECTED"},
        {"two authorities that issue each other", {"loopA", "loopB"}, {"root"}, LOOP, "CKR_FUNCTION_REJECTED"},
        {"leaf under the loop", {"byloop", "loopB", "loopA"}, {"root"}, LOOP, "CKR_FUNCTION_REJECTED"},
        {"leaf under the loop, copies", {"byloop", "1000*loopB", "1000*loopA"}, {"root"}, LOOP,
         "CKR_FUNCTION_REJECTED"},
        // The issuer's name with another key.
        {"root's name with another key trusted", {"ee", "inter"}, {"lookalike-root"}, SIGNATURE, "1"},
        {"leaf signed by another key in the intermediate's name", {"forged", "inter"}, {"root"}, SIGNATURE, "0"},
        {"that leaf under the trusted intermediate", {"forged"}, {"inter"}, SIGNATURE, "0"},
        {"that leaf twice", {"forged", "forged", "inter"}, {"root", "root"}, SIGNATURE, "0"},
        {"no trusted issuer, copies", {"ee", "2000*inter"}, {"ee"}, NO_ISSUER, "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CaseAnswer answer = verify("tc256A", row.chain, row.trusted);
        // Expectations rather than assertions let the remaining rows run after a mismatch; the
        // trace tells which row failed.
        EXPECT_EQ(answer.code, row.code) << answer.message;
        EXPECT_EQ(answer.data, row.data);
        if (row.code == 0) {
            EXPECT_EQ(answer.result, json::object());
        }
        // A loop is told as what it is: no user refused anything.
        if (row.code == LOOP) {
            EXPECT_EQ(answer.message, cp::localization().message("CP-017062"));
        }
    }
}

TEST_F(ChainCases, CopiesInTheOtherParameterSets)
{
    // Repeats one passing and one looping row, so each set's folder needs only "ee", "inter" and
    // "root".
    for (const char* set : {"cpA", "tc512A"}) {
        SCOPED_TRACE(set);
        EXPECT_EQ(verify(set, {"ee", "ee", "inter", "inter"}, {"root", "root"}).code, 0);
        EXPECT_EQ(verify(set, {"ee", "inter", "root"}, {"root"}).code, LOOP);
    }
}

} // namespace
