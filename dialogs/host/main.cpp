// The dialog host: shows the core library's dialog windows and panels on GTK 3 in a process of its own,
// speaking to the core over the stream it finds on descriptor 3. Started as "ORVEXDialogHost --alert
// TITLE TEXT" it shows one message box and ends: a crashed process's notice to the user, started after
// the crash log was written; while one such box of the user's shows, a later one is not shown.
#include "base/system/CoreFiles.h"
#include "base/system/DisplayOwner.h"
#include "dialogs/gtk/GtkToolkit.h"
#include "dialogs/host/AlertLock.h"
#include "dialogs/host/HostServer.h"
#include "dialogs/toolkit/remote/HostProcess.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <string_view>

namespace
{

// The user's own display, opened; false when there is none (a display served by another user counts
// as none: they would see and answer the windows).
bool openDisplay()
{
    if (!qs::keepOnlyUsersDisplay())
        return false;
    // Without a session bus the settings store cannot save: the file chooser's settings stay in memory.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    return gtk_init_check(nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    qs::keepOutOfCoreFiles();
    if (argc == 4 && std::string_view(argv[1]) == toolkit::remote::HOST_ALERT_OPTION) {
        const toolkit::host::AlertLock lock;
        if (!lock.mayShow())
            return 0;
        if (!openDisplay())
            return toolkit::remote::HOST_NO_DISPLAY;
        toolkit::gtk::GtkToolkit().messageBox(argv[2], argv[3]);
        return 0;
    }
    struct stat status {};
    if (::fstat(toolkit::remote::HOST_STREAM_FD, &status) != 0 || !S_ISSOCK(status.st_mode))
        return 2;
    ::fcntl(toolkit::remote::HOST_STREAM_FD, F_SETFD, FD_CLOEXEC);
    if (!openDisplay())
        return toolkit::remote::HOST_NO_DISPLAY;
    toolkit::host::HostServer server(toolkit::remote::HOST_STREAM_FD);
    server.run();
    return 0;
}
