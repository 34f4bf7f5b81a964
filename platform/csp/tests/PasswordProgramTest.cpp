// The password program runs only from where nobody but the user and root can have put or changed it;
// a refused program costs the password and leaves a line on standard error saying why.

#include "platform/csp/tests/CspTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace csptest;

namespace
{

// Appends its prompt to the test user's "runs" file and answers "secret".
std::string programText(const std::string& runs)
{
    // Each run adds its first argument with a single echo, so a prompt without line breaks makes
    // one more line in the file. The answer is the password the test's container is created with,
    // so an accepted program leads to a successful signature.
    return "#!/bin/sh\necho \"$1\" >> '" + runs + "'\necho secret\n";
}

std::string runsFile(const std::string& userHome)
{
    // The home folder is a parameter because ForeignPrograms asks while still root, with the test
    // user's home from the password database, whereas the test body passes home().
    return userHome + "/csp-test/runs";
}

// What the process wrote to its standard error while body ran.
std::string standardErrorOf(const std::function<void()>& body)
{
    // The capture swaps descriptor 2 itself rather than the stderr stream, so direct writes and
    // the output of child processes land in the file too.
    const std::string path = workFolder() + "/stderr";
    // Text buffered earlier must leave through the old descriptor, or it would count as body's
    // output.
    std::fflush(stderr);
    const int saved = ::dup(2);
    // O_TRUNC lets every row of the table reuse the path and start empty. O_CLOEXEC stays with
    // this descriptor: the copy dup2 makes as 2 is inherited by child programs.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    ::close(file);
    body();
    // Without this second flush, text still buffered would go to the restored standard error and
    // be missing from the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const Bytes written = testsupport::readBytes(path);
    return std::string(written.begin(), written.end());
}

// Made by root before the test switches to the test user: a folder everyone may enter with one
// program owned by root and one owned by another user (nobody).
struct ForeignPrograms {
    ForeignPrograms()
    {
        const std::string runs = runsFile(::getpwnam(testsupport::TEST_USER)->pw_dir);
        ::chmod(folder.path().c_str(), 0755);
        writeFile(rootOwned, programText(runs), 0755);
        // Text and mode match the root-owned program, so the owner is the only difference that can
        // explain a refusal.
        writeFile(otherUsers, programText(runs), 0755);
        EXPECT_EQ(::chown(otherUsers.c_str(), 65534, 65534), 0);
    }
    // Declared ahead of the two paths, whose initializers use it: members are initialized in
    // declaration order.
    testsupport::TempFolder folder;
    std::string rootOwned = folder / "root-askpass";
    std::string otherUsers = folder / "other-askpass";
};

void makeFolder(const std::string& path, mode_t mode)
{
    // The mode is set separately because the umask would strip write bits from a newly created
    // folder.
    std::filesystem::create_directory(path);
    ::chmod(path.c_str(), mode);
}

} // namespace

TEST(CspPasswordProgram, RunsOnlyWhenNobodyElseCanHaveChangedIt)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    const ForeignPrograms foreign;
    asTestUser([&] {
        configure("");
        ASSERT_TRUE(createKeyContainer("keys", PROV_GOST_2012_256, "secret"));
        const std::string program = programText(runsFile(home()));
        const std::string own = workFolder() + "/own-askpass";
        writeFile(own, program, 0700);
        writeFile(workFolder() + "/group-askpass", program, 0720);
        // In a 0777 folder anyone can replace the file even though the file itself is 0700. The
        // sticky bit of 01777 below stops users from renaming or removing files they do not own.
        makeFolder(workFolder() + "/open", 0777);
        writeFile(workFolder() + "/open/askpass", program, 0700);
        makeFolder(workFolder() + "/shared", 01777);
        writeFile(workFolder() + "/shared/askpass", program, 0700);
        std::filesystem::create_symlink(own, workFolder() + "/link-own");
        std::filesystem::create_symlink(foreign.otherUsers, workFolder() + "/link-other");
        // The relative path in the table is resolved from here.
        ASSERT_EQ(::chdir(home().c_str()), 0);

        struct Case {
            const char* situation;
            std::string program;
            std::string refusal; // empty: the program runs
        };
        const Case cases[] = {
            {"the user's own program", own, ""},
            {"root's program", foreign.rootOwned, ""},
            {"a link to the user's own program", workFolder() + "/link-own", ""},
            {"a program in a sticky folder others may write", workFolder() + "/shared/askpass", ""},
            {"another user's program", foreign.otherUsers, "belongs to another user"},
            {"a link to another user's program", workFolder() + "/link-other", "belongs to another user"},
            {"a relative path", "csp-test/own-askpass", "not an absolute path"},
            {"a program the group may write", workFolder() + "/group-askpass", "may be written by group or others"},
            {"a program in a folder others may write", workFolder() + "/open/askpass",
             "folder " + workFolder() + "/open may be written"},
            {"a folder", workFolder(), "not a regular file"},
            {"a missing program", workFolder() + "/missing", "not found"},
        };
        for (const Case& row : cases) {
            configure("askpass " + row.program + "\nenv DISPLAY=:99\n", false);
            // The count grows from row to row, so each row compares with the value just before its
            // own signature.
            const int runsBefore = askpassRuns();
            DWORD result = 0;
            const std::string logged =
                standardErrorOf([&] { result = signWith("keys", CALG_GR3411_2012_256); });
            if (row.refusal.empty()) {
                EXPECT_EQ(result, 0u) << row.situation;
                EXPECT_EQ(askpassRuns(), runsBefore + 1) << row.situation;
                EXPECT_EQ(logged, "") << row.situation;
            } else {
                EXPECT_EQ(result, SCARD_W_CANCELLED_BY_USER) << row.situation;
                EXPECT_EQ(askpassRuns(), runsBefore) << row.situation;
                // The line must name the program as configured: for link-other that is the link's
                // path, not its target's.
                EXPECT_NE(logged.find("password program \"" + row.program + "\" is not run"), std::string::npos)
                    << row.situation << ": " << logged;
                EXPECT_NE(logged.find(row.refusal), std::string::npos) << row.situation << ": " << logged;
            }
        }
    });
}
