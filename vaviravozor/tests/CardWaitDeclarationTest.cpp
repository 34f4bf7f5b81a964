// Which process shows its card waits to the front: the one that says it is the request process, through
// the real core library, whatever its program's name.
#include "vaviravozor/front/CoreBinding.h"

#include "base/fs/tests/TestSupport.h"
#include "base/system/CardActivity.h"
#include "base/system/Installation.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace
{

// Runs body in a process of its own (the core library loaded, its name changed) with an installation
// folder holding the real core library; the child's exit status: 0 when body held.
int inInstallation(const char* programName, const std::function<bool(const std::string& tmp)>& body)
{
    testsupport::TempFolder folder;
    std::filesystem::create_directory(folder / "tmp");
    std::filesystem::copy_file(ORVEX_CORE_LIBRARY, folder / "libORVEXSigner.so");
    const pid_t child = ::fork();
    if (child == 0) {
        program_invocation_short_name = const_cast<char*>(programName);
        orvex_signer::m_installPathCache = folder.path();
        ::_exit(body(folder / "tmp") ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool markerIn(const std::string& tmp)
{
    return std::filesystem::exists(tmp + "/" + card_activity::MARKER_NAME);
}

} // namespace

TEST(CardWaitDeclaration, OnlyTheProcessThatSaysSoShowsItsCardWaitsWhateverItsName)
{
    const struct {
        const char* name;
        bool declared;
        bool beforeLoading;
    } cases[] = {
        {"Vaviravozor", false, false},    // the request process's name says nothing
        {"request-process", true, true},  // said before the core library is loaded
        {"request-process", true, false}, // said once it is loaded
    };
    for (const auto& row : cases) {
        const int status = inInstallation(row.name, [&row](const std::string& tmp) {
            if (row.declared && row.beforeLoading)
                orvex_signer::showCardWaitsIn(tmp);
            orvex_signer::get();
            if (row.declared && !row.beforeLoading)
                orvex_signer::showCardWaitsIn(tmp);
            return markerIn(tmp) == row.declared;
        });
        EXPECT_EQ(status, 0) << row.name << (row.declared ? " declared" : " not declared")
                             << (row.beforeLoading ? " before loading" : "");
    }
}
