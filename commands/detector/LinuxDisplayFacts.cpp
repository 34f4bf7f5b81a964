#include "commands/detector/LinuxSystemFacts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

// Last: Xlib defines macros with common names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace detector
{
namespace
{

// How long the display server may take to answer before the query is given up.
constexpr int DISPLAY_QUERY_TIMEOUT_MS = 5000;

struct DisplayCloser {
    void operator()(Display* display) const { ::XCloseDisplay(display); }
};
struct ResourcesFreer {
    void operator()(XRRScreenResources* resources) const { ::XRRFreeScreenResources(resources); }
};
struct OutputFreer {
    void operator()(XRROutputInfo* output) const { ::XRRFreeOutputInfo(output); }
};
struct CrtcFreer {
    void operator()(XRRCrtcInfo* crtc) const { ::XRRFreeCrtcInfo(crtc); }
};

// The mode shown by an output, when it is connected and drives a CRTC with a mode.
std::optional<DisplayMode> outputMode(Display* display, XRRScreenResources* resources, RROutput id)
{
    const std::unique_ptr<XRROutputInfo, OutputFreer> output(::XRRGetOutputInfo(display, resources, id));
    if (!output || output->connection != RR_Connected || output->crtc == 0)
        return std::nullopt;
    const std::unique_ptr<XRRCrtcInfo, CrtcFreer> crtc(::XRRGetCrtcInfo(display, resources, output->crtc));
    if (!crtc || crtc->mode == 0)
        return std::nullopt;
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& mode = resources->modes[i];
        if (mode.id != crtc->mode)
            continue;
        return DisplayMode{mode.width, mode.height, mode.dotClock, mode.hTotal, mode.vTotal,
                           (mode.modeFlags & RR_DoubleScan) != 0, (mode.modeFlags & RR_Interlace) != 0};
    }
    return std::nullopt;
}

// Xlib's own handlers end the process with exit(), which in the child would run the parent's exit
// handlers and flush its buffered output a second time; the child leaves at once instead.
int leaveOnError(Display*, XErrorEvent*)
{
    ::_exit(1);
}
int leaveOnIOError(Display*)
{
    ::_exit(1);
}

// The primary output's mode, else the first connected output's with a mode.
std::optional<DisplayMode> queryDisplay()
{
    ::XSetErrorHandler(leaveOnError);
    ::XSetIOErrorHandler(leaveOnIOError);
    const std::unique_ptr<Display, DisplayCloser> display(::XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    if (!::XRRQueryExtension(display.get(), &eventBase, &errorBase))
        return std::nullopt;
    const Window root = DefaultRootWindow(display.get());
    const std::unique_ptr<XRRScreenResources, ResourcesFreer> resources(
        ::XRRGetScreenResourcesCurrent(display.get(), root));
    if (!resources)
        return std::nullopt;
    const RROutput primary = ::XRRGetOutputPrimary(display.get(), root);
    if (primary != 0) {
        if (auto mode = outputMode(display.get(), resources.get(), primary))
            return mode;
    }
    for (int i = 0; i < resources->noutput; ++i) {
        if (auto mode = outputMode(display.get(), resources.get(), resources->outputs[i]))
            return mode;
    }
    return std::nullopt;
}

bool readAll(int fd, void* data, std::size_t size)
{
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, DISPLAY_QUERY_TIMEOUT_MS);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        const ssize_t got = ::read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

struct ChildAnswer {
    bool found = false;
    DisplayMode mode;
};

} // namespace

// Xlib ends the process when its display connection dies, so the query runs in a short-lived child
// that hands the mode back through a pipe; a child that fails, hangs or dies gives no display.
std::optional<DisplayMode> LinuxSystemFacts::display() const
{
    if (std::getenv("DISPLAY") == nullptr)
        return std::nullopt;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ChildAnswer answer;
        try {
            if (auto mode = queryDisplay()) {
                answer.found = true;
                answer.mode = *mode;
            }
        } catch (...) {
            ::_exit(1);
        }
        const bool written = ::write(fds[1], &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    ChildAnswer answer;
    const bool complete = readAll(fds[0], &answer, sizeof answer);
    ::close(fds[0]);
    if (!complete)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !answer.found)
        return std::nullopt;
    return answer.mode;
}

} // namespace detector
