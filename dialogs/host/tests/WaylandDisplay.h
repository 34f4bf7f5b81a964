#pragma once

#include <string>
#include <sys/types.h>

// A Wayland compositor of a test's own: weston with its X11 back-end, as a window on the test's virtual X
// display (which must exist, see VirtualDisplay), so that keys xdotool types into that window reach the
// compositor's clients as the keyboard's own events, made and timed by the compositor. Its socket lies
// in a runtime folder of its own; WAYLAND_DISPLAY and XDG_RUNTIME_DIR name it while it lives and are
// restored, and the folder removed, when it ends.
class WaylandDisplay
{
  public:
    WaylandDisplay();
    ~WaylandDisplay();
    WaylandDisplay(const WaylandDisplay&) = delete;
    WaylandDisplay& operator=(const WaylandDisplay&) = delete;

    // Whether the compositor runs; else why not.
    bool running() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // Gives the compositor's window the X focus: what is typed next goes to the client with the keyboard.
    void focus() const;

  private:
    std::string folder_;
    std::string window_;
    std::string failure_;
    pid_t compositor_ = -1;
    std::string savedWayland_;
    std::string savedRuntime_;
    bool hadWayland_ = false;
    bool hadRuntime_ = false;
};
