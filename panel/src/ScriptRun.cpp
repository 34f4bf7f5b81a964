#include "panel/src/ScriptRun.h"

#include "panel/src/SpawnAttributes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace control_panel
{

bool runScript(const std::string& path)
{
    const SpawnAttributes attributes;
    std::string shell = "/bin/sh";
    std::string script = path;
    char* const argv[] = {shell.data(), script.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, shell.c_str(), nullptr, attributes.get(), argv, environ) != 0)
        return false;
    int status = 0;
    pid_t ended = -1;
    do {
        ended = ::waitpid(pid, &status, 0);
    } while (ended == -1 && errno == EINTR);
    return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace control_panel
