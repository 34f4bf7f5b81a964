// Commands that reach the CSP, on its stand-in as the test user: the bank root certificate, hashing and
// the device commands on a container.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/CommandTestSupport.h"

#include "crypto/testing/OpensslTool.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/csp/CspFunctions.h"
#include "provider/csp/tests/StandInSession.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

namespace
{

using nlohmann::json;

// Drives the numbered commands with runCase inside standin::asTestUser, whose first argument
// decides whether the body has a CSP to work with. The certificate test hands over a fake provider
// only to show that it is left alone. The other two use a real CryptoProviderRU, because each step
// relies on what an earlier one left there: 145 chooses a digest, 146 feeds it and 147 reads it,
// in that order, and a store must be selected before the device commands. Expected digests come
// from the openssl tool, which does not depend on the CSP.
TEST(TovraCaCases, FoundOnlyAfterTheImportWhichNeverReplaces)
{
    standin::asTestUser(true, [] {
        setAllLanguages(Language::EN);
        const auto provider = std::make_shared<fake::FakeCryptoProvider>();
        // Has to run before the first import: it shows that the later true is due to command 156
        // and not to a certificate that was already there.
        EXPECT_EQ(runCase(157, json::object(), provider).result, false);
        const auto imported = runCase(156, json::object(), provider);
        EXPECT_EQ(imported.code, 0) << imported.message;
        EXPECT_EQ(imported.result, json::object());
        EXPECT_EQ(runCase(157, json::object(), provider).result, true);
        // This import meets the certificate of the first one and is refused with 340. The check
        // after it shows that the refusal leaves the certificate in place.
        const auto again = runCase(156, json::object(), provider);
        EXPECT_EQ(again.code, 340);
        EXPECT_EQ(again.data, "CRYPT_E_EXISTS");
        EXPECT_EQ(runCase(157, json::object(), provider).result, true);
        // The page chose nothing: the commands went straight to the CSP, not through the session's provider.
        EXPECT_TRUE(provider->calls().empty());
    });
    // Without a CSP both commands fail instead of answering.
    standin::asTestUser(false, [] {
        const auto provider = std::make_shared<fake::FakeCryptoProvider>();
        EXPECT_NE(runCase(157, json::object(), provider).code, 0);
        EXPECT_NE(runCase(156, json::object(), provider).code, 0);
    });
}

// The CSP's hashes through the commands agree with the software ones and with OpenSSL.
TEST(CspDigestCases, StepwiseAndOneCallAgreeWithOpenssl)
{
    const cryptotest::Bytes data = cryptotest::pseudoRandomBytes(100, 41);
    const cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("data"), data);
    const auto opensslDigest = [&](const std::string& name) {
        const std::string output = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl dgst -" +
                                                   name + " '" + dir.file("data").string() + "'");
        // The tool prints a label, then "= " and the hex digits. A byte takes two digits, so 64
        // are kept for a 256-bit digest and 128 for md_gost12_512; the fixed length also drops the
        // trailing newline.
        return output.substr(output.find("= ") + 2, 2 * (name == "md_gost12_512" ? 64 : 32));
    };
    const std::pair<std::string, std::string> rows[] = {{"1.2.643.2.2.9", opensslDigest("md_gost94")},
                                                        {"1.2.643.7.1.1.2.2", opensslDigest("md_gost12_256")},
                                                        {"1.2.643.7.1.1.2.3", opensslDigest("md_gost12_512")}};
    standin::asTestUser(true, [&] {
        const auto provider = std::make_shared<CryptoProviderRU>();
        // Hex from the commands may differ from openssl's in letter case only, so case is levelled
        // before comparing.
        const auto lower = [](std::string text) {
            for (auto& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        for (const auto& [oid, expected] : rows) {
            // paramSet names the CryptoPro parameter set of GOST R 34.11-94, the one md_gost94
            // uses. The 2012 digests have no parameter set, so in their rows the field must make
            // no difference.
            const json choice{{"algorithmOid", oid}, {"cryptoType", "cryptopro"}, {"paramSet", "1.2.643.2.2.30.1"}};
            ASSERT_EQ(runCase(145, choice, provider).code, 0) << oid;
            ASSERT_EQ(runCase(146, {{"data", cryptotest::toHex(data)}}, provider).code, 0) << oid;
            const auto stepwise = runCase(147, json::object(), provider);
            ASSERT_EQ(stepwise.code, 0) << oid << " " << stepwise.message;
            EXPECT_EQ(lower(stepwise.result.get<std::string>()), expected) << oid;
            // 148 takes the choice and the data in one object, so it needs no 145 before it.
            json once = choice;
            once["data"] = cryptotest::toHex(data);
            EXPECT_EQ(lower(runCase(148, once, provider).result.get<std::string>()), expected) << oid;
        }
    });
}

// A CSP container is no device: no font size, no container of its own, no confirmation.
TEST(ContainerCases, DeviceCommandsOnACspContainer)
{
    standin::asTestUser(true, [] {
        setAllLanguages(Language::EN);
        // The key is made directly in the store, so that a container exists before the provider
        // lists kind 2.
        capi::getKeyStore(2, "", true)
            ->createNewKey("signing", 0, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN,
                           tc26_gost_3410::paramSetA_256, "", L"");
        const auto provider = std::make_shared<CryptoProviderRU>();
        const auto names = provider->keyStoreList(2);
        // Guards names[0] below and shows that the test user has no container but the new one.
        ASSERT_EQ(names.size(), 1u);
        provider->selectKeyStore(2, names[0], false);
        EXPECT_EQ(runCase(142, {{"fontSize", 300}}, provider).result, false);
        EXPECT_EQ(runCase(160, json::object(), provider).code, 319);
        // 347 comes back although a store is selected; the DeviceCases tests get the same code
        // with no store at all.
        EXPECT_EQ(runCase(153, {{"digest", "00"}}, provider).code, 347);
        EXPECT_EQ(runCase(131, json::object(), provider).result, json({{"requestedChar", -1}, {"currentCharNum", 0}}));
    });
}

} // namespace
