#pragma once

#include <string>
#include <vector>

namespace crash
{

// A program to start from inside a signal handler: every text and pointer array is made beforehand, so
// that starting it takes only async-signal-safe calls.
class DetachedStart
{
  public:
    // path: absolute; arguments: after the program's own name; environment: its whole environment as
    // "NAME=value" texts. An empty path starts nothing.
    DetachedStart(std::string path, std::vector<std::string> arguments, std::vector<std::string> environment);
    DetachedStart(const DetachedStart&) = delete;
    DetachedStart& operator=(const DetachedStart&) = delete;

    // Starts the program in a session of its own with only the standard descriptors, all signals
    // unblocked and no handler of this process; does not wait for it (once this process has ended, the
    // system reaps it). Async-signal-safe: no allocation, no lock, no fork handlers. False when no process
    // could be made.
    bool start() const noexcept;

  private:
    std::string path_;
    std::vector<std::string> texts_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

} // namespace crash
