#pragma once

#include <chrono>
#include <cstdint>

namespace update
{

// One process held by its pidfd: a signal sent through it reaches that process or none, never a
// process that has taken its id since it ended. Checks of a process's identity read /proc by its id:
// made while the handle shows the process running (runs() before and after), they were made of
// the process the handle holds.
class ProcessHandle
{
  public:
    // No process is held when it has already ended or cannot be opened.
    explicit ProcessHandle(std::uint32_t pid);
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    std::uint32_t pid() const { return pid_; }
    // True while the held process has not ended (a zombie has ended).
    bool runs() const;
    // False when no process is held or the signal could not be sent.
    bool signal(int number) const;
    // Waits until the held process has ended, at most the time given; true when it has.
    bool waitEnd(std::chrono::milliseconds limit) const;

  private:
    std::uint32_t pid_;
    int fd_ = -1;
};

} // namespace update
