// The binding against a CSP that answers badly (FakeCsp.cpp), one case per child process.
#include "base/fs/tests/TestSupport.h"
#include "provider/csp/CryptoProContainer.h"
#include "provider/csp/CspFunctions.h"
#include "provider/csp/Key.h"
#include "provider/csp/ReaderList.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// Puts the badly answering CSP into the CSP folder and runs the body in a child process.
template <class Body> void withFakeCsp(Body&& body)
{
    // A leftover copy has to go first, since copy_file() without an overwrite option fails when
    // the target exists.
    fs::remove_all(capi::CSP_LIB_DIR);
    fs::create_directories(capi::CSP_LIB_DIR);
    const std::pair<const char*, const char*> files[] = {
        {FAKE_CAPI10, "libcapi10.so"}, {FAKE_CAPI20, "libcapi20.so"}, {FAKE_RDRSUP, "librdrsup.so"}};
    for (const auto& [from, to] : files)
        fs::copy_file(from, std::string(capi::CSP_LIB_DIR) + to);
    // The binding is process-wide, so only the child may load the fake libraries. The variables
    // set by the bodies stay in the child as well.
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        // _exit() does not flush the standard streams, so without this the messages of a failed
        // check could be lost. It also keeps the child from going on to run the parent's remaining
        // tests.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // The wait comes before the folder is removed, because the child loads the libraries from
    // there.
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(capi::CSP_LIB_DIR); // other tests see a machine without a CSP
    // The child's failures are not counted in the parent and reach it only as exit status 1. A
    // child killed by a signal fails the first condition.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed (see above)";
}

// The text is compared as well as the type, since a CSP failure with a known code is also a
// CryptoApiError.
void expectInternalError(const std::function<void()>& call)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const CryptoApiError& error) {
        EXPECT_EQ(std::string(error.what()), cp::localization().message("CP-000001"));
    }
}

} // namespace

TEST(FakeCsp, ReaderSupportWithoutGetLastErrorStillBinds)
{
    withFakeCsp([] {
        ::setenv("FAKE_CSP_NAME", "Crypto-Pro GOST", 1);
        EXPECT_NO_THROW(capi::Wrapper::instance());
        // the last error of a failed call is read through libcapi10
        try {
            // The flag value 8 asks for a new key set, the one request the fake refuses when a
            // context is acquired. Getting 0x8009001A back shows that the error was read from the
            // library that keeps it.
            capi::Provider("\\\\.\\READER_1\\keys", 75, 8);
            ADD_FAILURE() << "created";
        } catch (const CryptoApiError& error) {
            EXPECT_EQ(error.code(), 0x8009001Au);
            EXPECT_EQ(std::string(error.what()), cp::localization().message("CP-005023", "READER_1"));
        }
    });
}

TEST(FakeCsp, MissingMediumNamesTheReaderOrTheWholeName)
{
    withFakeCsp([] {
        const std::pair<const char*, const char*> cases[] = {{"\\\\.\\READER_1\\keys", "READER_1"},
                                                             {"plain-name", "plain-name"},
                                                             {"\\\\.\\keys", "\\\\.\\keys"}};
        for (const auto& [name, medium] : cases) {
            try {
                capi::Provider(name, 75, 8);
                ADD_FAILURE() << name;
            } catch (const CryptoApiError& error) {
                EXPECT_EQ(std::string(error.what()), cp::localization().message("CP-005023", medium)) << name;
            }
        }
    });
}

TEST(FakeCsp, VendorRule)
{
    withFakeCsp([] {
        // The name must be "Crypto-Pro" alone or followed by a space. A longer first word such as
        // "Crypto-Pro2" is another vendor.
        const std::pair<const char*, bool> cases[] = {{"Crypto-Pro GOST R 34.10-2001 CSP", true},
                                                      {"Crypto-Pro", true},
                                                      {"Crypto-ProX GOST", false},
                                                      {"CryptoPro CSP", false},
                                                      {"Crypto-Pro2", false},
                                                      {"", false}};
        for (const auto& [name, passes] : cases) {
            ::setenv("FAKE_CSP_NAME", name, 1);
            if (passes)
                EXPECT_NO_THROW(CryptoProContainer::checkInstalled()) << name;
            else
                EXPECT_THROW(CryptoProContainer::checkInstalled(), CryptoProCSPLoadError) << name;
        }
        ::setenv("FAKE_CSP_NAME", "Signal", 1);
        // A provider with a foreign name can still be opened and asked for its vendor; the rule is
        // applied by checkInstalled().
        EXPECT_EQ(capi::Provider("", 75, 0xF0000000u).vendor(), "Signal");
    });
}

TEST(FakeCsp, EmptyVersionAndShortBlobsAreInternalErrors)
{
    withFakeCsp([] {
        expectInternalError([] { capi::version(75); });
        // Opening the key succeeds, as the fake accepts both the container and the key request.
        // The failure comes only when the blob is exported and read.
        const capi::Key key("keys", 75);
        // The blob has 18 bytes but announces 9 bytes of parameters and a 64-byte key, which would
        // take 16 + 2 + 9 + 64 = 91. For the RSA reader it is shorter than the 20-byte header.
        expectInternalError([&] { key.publicKey(); });
        expectInternalError([&] { key.rsaPublicKey(); });
    });
}

TEST(FakeCsp, ReaderRecordWithoutTerminatorsEndsTheList)
{
    withFakeCsp([] {
        // This must run before the variable is set, while the fake has no reader records.
        EXPECT_TRUE(crypto_api::availableReaders().empty()) << "no readers";
        for (const char* bad : {"none", "one"}) {
            ::setenv("FAKE_CSP_BAD_READER", bad, 1);
            // The third record is well formed, but "Reader three" must not appear: the list ends
            // at the broken second record and keeps what was read before it.
            EXPECT_EQ(crypto_api::availableReaders(), std::vector<std::string>{"Reader one"}) << bad;
        }
    });
}
