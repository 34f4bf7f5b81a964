// "/x509/list" over CSP stand-in containers (as the test user) and simulated VU_DER K tokens at once:
// two containers, a token whose PIN dialog is typed and a token whose dialog is cancelled.
#include "commands/crypto/tests/DeviceKeys.h"
#include "commands/crypto/tests/StandInCommands.h"
#include "commands/crypto/tests/VuderTokensInReaders.h"

#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/csp/tests/StandInSession.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using namespace standin_commands;
using standin::asTestUser;
namespace s = toolkit::scripted;

const std::string PIN = "12345678";
const std::vector<std::string> TOKENS{"AAAAAA", "BBBBBB"};

} // namespace

// The cancelled token's store is missing, its neighbours (both containers and the other token) are
// present with their certificates, and the store and key current before are current after.
TEST(CertificateListOnStandInAndTokens, CancelledTokenIsLeftOutOfTheList)
{
    asTestUser(true, [] {
        auto scripted = std::make_shared<s::ScriptedToolkit>();
        toolkit::install(scripted);
        setAllLanguages(Language::EN);
        {
            TestPki pki;
            const VuderTokensInReaders tokens(TOKENS, PIN);
            Session session;
            std::map<std::string, Bytes> certificates;
            for (const std::string& storeId : TOKENS) {
                session.provider->selectKeyStore(0, storeId, false);
                session.provider->setPin(std::wstring(PIN.begin(), PIN.end()));
                certificates[storeId] = device_keys::certifiedGostKey(*session.provider, pki, storeId, "zuvovi", "signer");
            }
            for (const char* alias : {"first", "second"}) {
                session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256, alias);
                certificates[session.provider->getKeyStoreInfo().id] = certifyCurrentKey(session, pki);
            }
            session.provider->clearCache();
            const auto selected = std::make_pair(session.provider->getKeyStoreInfo().id,
                                                 session.provider->getKeyInfo().keyAlias);

            scripted->addWindowSteps({s::type("0000"), s::pressReturn(), s::type(PIN), s::pressReturn()});
            scripted->addWindowSteps({s::type("12"), s::pressEscape()});
            const Answer listed = session.run(500, json::object());
            ASSERT_EQ(listed.code, 0) << listed.text;
            std::vector<int> kinds;
            std::vector<std::string> tokensListed;
            for (const json& entry : listed.result) {
                const std::string id = entry["keystore"]["id"];
                kinds.push_back(entry["keystore"]["type"]);
                if (kinds.back() == 0)
                    tokensListed.push_back(id);
                ASSERT_EQ(entry["certificates"].size(), 1u) << id;
                ASSERT_EQ(certificates.count(id), 1u) << listed.result.dump();
                EXPECT_EQ(decoded(entry["certificates"][0]["x509"], "hex"), certificates.at(id)) << id;
            }
            // Devices come first; only the token whose dialog was typed is there.
            EXPECT_EQ(kinds, (std::vector<int>{0, 2, 2})) << listed.result.dump();
            ASSERT_EQ(tokensListed.size(), 1u);
            EXPECT_TRUE(tokensListed[0] == TOKENS[0] || tokensListed[0] == TOKENS[1]) << tokensListed[0];
            EXPECT_EQ(scripted->windowStepsLeft(), 0u);
            EXPECT_EQ(std::make_pair(session.provider->getKeyStoreInfo().id, session.provider->getKeyInfo().keyAlias),
                      selected);
            // The containers alone with their crypto type.
            EXPECT_EQ(session.run(500, {{"cryptoType", "cryptopro"}}).result.size(), 2u);
        }
        toolkit::install(nullptr);
        setAllLanguages(Language::RU);
    });
}
