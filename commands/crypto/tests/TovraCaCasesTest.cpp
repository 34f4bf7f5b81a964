// The bank root certificate commands against the CSP stand-in, as the test user.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/CommandTestSupport.h"

#include "provider/csp/tests/StandInSession.h"

#include <gtest/gtest.h>

namespace
{

using nlohmann::json;

TEST(TovraCaCases, FoundOnlyAfterTheImportWhichNeverReplaces)
{
    standin::asTestUser(true, [] {
        setAllLanguages(Language::EN);
        const auto provider = std::make_shared<fake::FakeCryptoProvider>();
        EXPECT_EQ(runCase(157, json::object(), provider).result, false);
        const auto imported = runCase(156, json::object(), provider);
        EXPECT_EQ(imported.code, 0) << imported.message;
        EXPECT_EQ(imported.result, json::object());
        EXPECT_EQ(runCase(157, json::object(), provider).result, true);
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

} // namespace
