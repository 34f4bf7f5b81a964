#pragma once

// Whose display a window would open on. A display variable only names a number or a socket: once the
// user's session has ended, another local user can start a server of their own under that name and
// would then see, and type into, the user's windows. A process about to show a window first asks
// here whether the server behind its display runs as its own user (or as root, as a system's display
// server may), and takes a display that does not as no display at all.

#include <string>
#include <string_view>

namespace qs
{

// The folder of the X servers' sockets; their abstract sockets carry the same names.
inline constexpr const char* X_SOCKET_FOLDER = "/tmp/.X11-unix";

// The server at the other end of a connected local (AF_UNIX) socket runs as this process's user or as
// root, as the kernel recorded it when the server began to listen. Any other socket: false.
bool socketPeerIsUserOrRoot(int fd);

// The X display named like DISPLAY ("[unix/][unix]:N[.S]") is a local one served by this process's user
// or root: the socket an X client connects to (the abstract one first, then the file in socketFolder,
// as the X client library tries them) answers, and its server is the user's or root's. A display on
// another host or over TCP, a name that is no display, or one that nothing serves: false.
bool xDisplayIsUsers(std::string_view display, const std::string& socketFolder = X_SOCKET_FOLDER);

// The Wayland display named like WAYLAND_DISPLAY (an absolute socket path, or a name in runtimeFolder,
// XDG_RUNTIME_DIR) answers and is served by this process's user or root.
bool waylandDisplayIsUsers(std::string_view name, std::string_view runtimeFolder);

// For a process about to open its first window, before it opens its display: keeps in this process's
// environment only the display variables (WAYLAND_DISPLAY, DISPLAY) whose servers are the user's own or
// root's, removes the others, and pins the window toolkit's back end (GDK_BACKEND) to the display
// kept, so that it falls back to no other. False when no display is left: the process has no display.
bool keepOnlyUsersDisplay(const std::string& xSocketFolder = X_SOCKET_FOLDER);

} // namespace qs
