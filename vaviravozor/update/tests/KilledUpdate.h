#pragma once

// A test installation for updates that are ended mid-way: its files, what of them counts as installed,
// and an update run in a process of its own that strace kills at a chosen system call.

#include "base/fs/tests/TestSupport.h"
#include "vaviravozor/update/tests/TestLayout.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace update_test
{

inline const char CONF_SHIPPED[] =
    "error_log logs/error.log error;\nhttp { server { listen 127.0.0.1:1111 ssl; } }\n";
inline const char CONF_RUNNING[] =
    "error_log logs/error.log error;\nhttp { server { listen 127.0.0.1:1150 ssl; } }\n";
// The server executable of these installations: the launcher's start then succeeds at once.
inline const char SERVER_STAND_IN[] = "#!/bin/sh\nexit 0\n";
inline constexpr std::size_t MIB = 1024 * 1024;

inline void installFiles(TestLayout& test)
{
    test.write(test.host("conf/nginx.conf"), CONF_RUNNING);
    test.write(test.host("bin/ORVEXSignerHost"), SERVER_STAND_IN, 0755);
    test.write(test.host("libORVEXSigner.so"), "old core", 0644);
    test.write(test.layout.controlPanelExecutable(), "old panel", 0755);
    test.write(test.host("logs/error.log"), "log");
}

// The temporary file of a write that was ended stays beside its target until that store is next
// written; it is no installed file.
inline std::map<std::string, std::string> installed(const TestLayout& test)
{
    auto files = test.snapshot();
    std::erase_if(files, [](const auto& file) { return file.first.find(".tmp-") != std::string::npos; });
    // the launcher script, unchanged, would fill every message
    if (const auto launcher = files.find(test.host("ORVEXSignerHost")); launcher != files.end())
        launcher->second = launcher->second.substr(0, launcher->second.find(':'));
    return files;
}

// The update probe's command line: the test installation, and the archive, its signature and the
// certificate as files "archive.zip", "archive.sig" and "cert.der" of the folder.
inline std::string probeCommand(const TestLayout& test, const std::string& folder)
{
    return "'" UPDATE_PROBE "' '" + test.layout.hostFolder + "' '" + test.layout.applications + "' '" +
           test.layout.launchAgents + "' '" + folder + "/archive.zip' '" + folder + "/archive.sig' '" + folder +
           "/cert.der'";
}

// Runs the update in a process of its own and kills it at one of its system calls (strace's fault
// injection: the call, and which of its kind). The exit status of the killed run.
inline testsupport::CommandResult killedUpdate(const TestLayout& test, const std::string& call,
                                               const std::string& folder)
{
    return testsupport::run("strace -f -qq -o /dev/null -e trace=" + call.substr(0, call.find(':')) +
                            " -e inject=" + call + ":signal=KILL " + probeCommand(test, folder) + " 2>&1");
}

// Paths below the test installation's folders whose names hold the text.
inline std::vector<std::string> pathsHolding(const TestLayout& test, const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& [path, description] : test.snapshot())
        if (std::filesystem::path(path).filename().string().find(text) != std::string::npos)
            found.push_back(path);
    return found;
}

} // namespace update_test
