/*
 * Runs a shell script with arguments, waits for it and reports whether it exited with 0.
 */
#include "panel/src/ScriptRun.h"

#include "panel/src/SpawnAttributes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace control_panel
{

bool runScript(const std::string& path, const std::vector<std::string>& arguments)
{
    const SpawnAttributes attributes;
    std::vector<std::string> words{"/bin/sh", path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so words must be complete before this and stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, words.front().c_str(), nullptr, attributes.get(), argv.data(), environ) != 0)
        return false;
    int status = 0;
    pid_t ended = -1;
    // A signal can interrupt the wait; trying again keeps the script's result from being lost.
    do {
        ended = ::waitpid(pid, &status, 0);
    } while (ended == -1 && errno == EINTR);
    return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace control_panel
