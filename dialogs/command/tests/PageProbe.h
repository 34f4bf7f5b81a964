#pragma once

// Runs a probe (a disabled test of the running test binary that drives a page's command) in a new process
// under strace, so that a test can kill or fail the command at one system call, or record its calls.

#include "base/fs/tests/TestSupport.h"

#include <unistd.h>

#include <string>

// Runs the probe with the environment assignments ("NAME='value' ...") under strace with the given
// options, tracing its main thread only (which runs the command), from the root folder; true when the
// probe was killed by a signal.
inline bool pageProbeKilled(const std::string& probe, const std::string& environment, const std::string& straceOptions)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return false;
    const auto ran = testsupport::run("cd / && " + environment + " strace -qq " + straceOptions + " '" + self +
                                      "' --gtest_also_run_disabled_tests --gtest_filter='" + probe +
                                      "' >/dev/null 2>&1; echo \"status=$?\"");
    return ran.output.find("status=137") != std::string::npos;
}
