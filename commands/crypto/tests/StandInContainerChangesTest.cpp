// A stand-in container changed with its admin tool while a session's provider holds it.
#include "commands/crypto/tests/StandInCommands.h"

#include "pki/algorithms/Gost3410Params.h"
#include "provider/csp/tests/StandInSession.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using standin::asTestUser;
using testpki::TestPki;
using namespace standin_commands;

// The admin tool with the given lines on its standard input; its exit status.
int admin(const std::string& input, const std::string& args)
{
    return testsupport::run("printf '" + input + "' | " ORVEX_CSP_ADMIN " " + args + " >/dev/null 2>&1").status;
}

} // namespace

// The provider has the container and its unlocked key cached (it signed the request); the user changes
// the password; the certificate import that follows keeps the new password.
TEST(StandInContainerChanges, CertificateImportAfterAPasswordChangeKeepsTheNewPassword)
{
    asTestUser(true, [] {
        TestPki pki;
        Session session;
        const std::string name =
            session.newKey(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, tc26_gost_3410::paramSetA_256);
        const Answer request = session.run(175, {{"subjectDN", SUBJECT}, {"extensions", EXTENSIONS}});
        ASSERT_EQ(request.code, 0) << request.text;

        ASSERT_EQ(admin("secret\\nchanged\\n", "passwd '" + name + "'"), 0);
        session.provider->importCertificate(pki.issue(decoded(request.result, "hex")), 1);

        EXPECT_NE(admin("secret\\nagain\\n", "passwd '" + name + "'"), 0) << "the old password opens the container";
        EXPECT_EQ(admin("changed\\nagain\\n", "passwd '" + name + "'"), 0) << "the new password is refused";
    });
}
