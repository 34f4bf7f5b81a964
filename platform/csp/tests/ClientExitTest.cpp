// A client's exit with handles still open.

#include "platform/csp/tests/OpenSslTool.h"

using namespace csptest;

// Makes a key container and a certificate, then runs a separate client program on them three times
// and expects exit status 0 from each run.
TEST(CspClientExit, HandlesLeftOpenDoNotFaultTheExit)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        configure("");
        writeOpensslConfig();
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256, "secret"));
        ASSERT_EQ(openssl("req -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout key.pem -subj /CN=c "
                          "-days 1 -md_gost12_256 -outform DER -out c.cer")
                      .status,
                  0);
        for (int run = 0; run < 3; ++run) {
            // The echo carries the client's own exit status into the output, since the shell's
            // status would be that of echo; a death by signal 11 would read "status 139".
            const testsupport::CommandResult exited =
                testsupport::run(ORVEX_CSP_EXIT_CLIENT " keys secret '" + work("c.cer") + "' 2>&1; echo \"status $?\"");
            EXPECT_NE(exited.output.find("status 0\n"), std::string::npos) << exited.output;
        }
    });
}
