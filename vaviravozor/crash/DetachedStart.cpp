#include "vaviravozor/crash/DetachedStart.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace crash
{

DetachedStart::DetachedStart(std::string path, std::vector<std::string> arguments,
                             std::vector<std::string> environment)
    : path_(std::move(path))
{
    texts_.push_back(path_);
    for (auto& argument : arguments)
        texts_.push_back(std::move(argument));
    const std::size_t argumentCount = texts_.size();
    for (auto& variable : environment)
        texts_.push_back(std::move(variable));
    // The texts stay where they are from here on: the arrays point into them.
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        auto& array = i < argumentCount ? argv_ : envp_;
        array.push_back(texts_[i].data());
    }
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
}

bool DetachedStart::start() const noexcept
{
    if (path_.empty())
        return false;
    // _Fork, unlike fork, runs no fork handlers and takes no lock: safe inside a signal handler.
    const pid_t child = ::_Fork();
    if (child != 0)
        return child > 0;
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path_.c_str(), argv_.data(), envp_.data());
    ::_exit(127);
}

} // namespace crash
