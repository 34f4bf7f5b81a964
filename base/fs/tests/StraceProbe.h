#pragma once

// Runs a probe (a disabled test of the running test binary) in a new process under strace, so that a
// test can inject a fault into the real system calls of that process or record which calls it made.

#include "base/fs/tests/TestSupport.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{

// Runs the disabled test named probe of this binary under `strace -f -qq` with the given options (an
// injection, a trace file) and the environment assignments ("NAME='value' ..."). Returns the exit status
// (-1 when the probe was killed by a signal).
inline int runProbeUnderStrace(const std::string& probe, const std::string& straceOptions,
                               const std::string& environment)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    return run(environment + " strace -f -qq " + straceOptions + " '" + self +
               "' --gtest_also_run_disabled_tests --gtest_filter='" + probe + "' >/dev/null 2>&1")
        .status;
}

// True when a strace record (made with -y, which shows each descriptor's path) holds a successful call
// whose name contains call and which names target, followed later by a successful fsync of a
// descriptor of folder.
inline bool folderFlushedAfter(const std::string& trace, const std::string& call, const std::string& target,
                               const std::string& folder)
{
    std::ifstream lines(trace);
    bool called = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(call) != std::string::npos && line.find("\"" + target + "\"") != std::string::npos &&
            line.ends_with("= 0"))
            called = true;
        else if (called && line.find("fsync(") != std::string::npos &&
                 line.find("<" + folder + ">)") != std::string::npos && line.ends_with("= 0"))
            return true;
    }
    return false;
}

// The calls of a strace record of one process (made without -f) that name text (a path, as -y shows a
// descriptor's), each as its call's name and its number among the calls of that name in the record: what
// "-e inject=NAME:...:when=NUMBER" stops at, in a run that makes the same calls.
inline std::vector<std::pair<std::string, int>> numberedCallsNaming(const std::string& trace, const std::string& text)
{
    std::vector<std::pair<std::string, int>> found;
    std::map<std::string, int> counts;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('(');
        if (open == std::string::npos || line.starts_with("+++") || line.starts_with("---"))
            continue;
        const std::string name = line.substr(0, open);
        const int number = ++counts[name];
        if (line.find(text) != std::string::npos)
            found.emplace_back(name, number);
    }
    return found;
}

} // namespace testsupport
