#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Helper programs (gsettings, ps, lsof, the server's own executable) run on behalf of a request. Each
// has a time limit: a helper that stops answering (a settings file on a dead network home, a stuck
// D-Bus) must not hold the request, nor the process serving it, for good.
namespace helper_program
{

// The limit of a helper whose caller names none; the helpers run here answer well within a second.
inline constexpr std::chrono::seconds TIME_LIMIT{10};

struct Outcome {
    // it ended by itself within the limit; otherwise its process group was killed at the limit
    bool ended = false;
    // its wait status when it ended and could be reaped here, else -1
    int status = -1;
    // what it wrote to its standard output, when asked for (at most maxOutput bytes; the rest is dropped)
    std::string output;
};

// Runs argv[0] (a path) with these arguments in a process group of its own, standard input from
// /dev/null, every signal at its default and none blocked; with capture, its standard output is read
// until it ends. It is waited for at most `limit`: at the limit its whole process group is killed and
// nothing more is waited for (a process that cannot die at once is reaped by a later run). Throws
// std::system_error when it cannot be started.
Outcome run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, bool capture,
            std::size_t maxOutput = std::size_t{16} << 20);

// run() of a command line through /bin/sh -c.
Outcome runShell(const std::string& command, std::chrono::milliseconds limit, bool capture);

} // namespace helper_program
