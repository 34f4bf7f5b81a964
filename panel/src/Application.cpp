#include "panel/src/Application.h"

#include "vaviravozor/front/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace
{

constexpr char PANEL_NAME[] = "QSHControlPanel";

// The other running copies of the panel that belong to this user.
std::vector<std::uint32_t> otherCopies()
{
    std::vector<std::uint32_t> copies;
    const std::wstring name(PANEL_NAME, PANEL_NAME + sizeof PANEL_NAME - 1);
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const auto& info : process::list())
        if (info.name == name && info.pid != self && !info.zombie && isSameUserPid(info.pid))
            copies.push_back(info.pid);
    return copies;
}

} // namespace

sigset_t ApplicationImp::endSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

void ApplicationImp::close()
{
    for (const auto pid : otherCopies())
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    std::exit(0);
}

bool ApplicationImp::checkRunningInstance()
{
    return !otherCopies().empty();
}

int ApplicationImp::run(const std::string& option)
{
    const sigset_t signals = endSignals();
    int received = 0;
    while (::sigwait(&signals, &received) != 0) {
    }
    return 0;
}

void ApplicationImp::exit()
{
    ::kill(::getpid(), SIGTERM);
}
