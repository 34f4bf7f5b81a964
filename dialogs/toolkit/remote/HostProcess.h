#pragma once

#include "dialogs/toolkit/remote/MessageStream.h"

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace toolkit::remote
{

// The exit status of a dialog host that found no display to open.
inline constexpr int HOST_NO_DISPLAY = 3;
// The descriptor on which the host finds its end of the stream.
inline constexpr int HOST_STREAM_FD = 3;
// "HOST --alert TITLE TEXT": the host shows one message box by itself, without a stream.
inline constexpr const char* HOST_ALERT_OPTION = "--alert";

// The variables of this process's environment that the host gets ("NAME=value"): those that name the
// display, the authority and the runtime folder, and the user's language.
std::vector<std::string> hostEnvironment();

// One running dialog host: started by absolute path without a shell, with only its end of a socket pair
// open and an environment of its own (the variables that name the display and the user's session). At
// destruction the stream is closed and the host is waited for (killed when it does not end by itself).
class HostProcess
{
  public:
    // Nothing when the host cannot start or reports no display: the caller answers as without display.
    static std::unique_ptr<HostProcess> start(const std::string& path);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    MessageStream& stream() { return stream_; }

  private:
    HostProcess(pid_t pid, int fd) : pid_(pid), stream_(fd) {}
    // The host's exit status, -1 when it did not end normally or cannot be waited for.
    int wait();

    pid_t pid_;
    MessageStream stream_;
};

} // namespace toolkit::remote
