// The dialog host: shows the core library's dialog windows and panels on GTK 3 in a process of its own,
// speaking to the core over the stream it finds on descriptor 3.
#include "dialogs/host/HostServer.h"
#include "dialogs/toolkit/remote/HostProcess.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

int main()
{
    struct stat status {};
    if (::fstat(toolkit::remote::HOST_STREAM_FD, &status) != 0 || !S_ISSOCK(status.st_mode))
        return 2;
    ::fcntl(toolkit::remote::HOST_STREAM_FD, F_SETFD, FD_CLOEXEC);
    // Without a session bus the settings store cannot save: the file chooser's settings stay in memory.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    if (!gtk_init_check(nullptr, nullptr))
        return toolkit::remote::HOST_NO_DISPLAY;
    toolkit::host::HostServer server(toolkit::remote::HOST_STREAM_FD);
    server.run();
    return 0;
}
