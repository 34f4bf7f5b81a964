// orvex-csp-askpass: the CSP's own password window, run by its libraries when the user named no other
// password program. It speaks the password program's protocol: the prompt (with the container's name)
// is its first argument and becomes the window's title and text; a second argument, when given, names
// who asks (the line naming the requesting site) above the prompt. Like every window the system shows,
// it takes no input for a moment after it shows or comes to the front (dialogs/gtk/InputDelay.h). On
// OK the password goes to standard output and the status is 0. Cancel or closing the window: status 1; no display to open: status
// NO_DISPLAY (PasswordWindow.h). Buttons in the language of the locale it is given.

#include "base/system/CoreFiles.h"
#include "base/system/DisplayOwner.h"
#include "base/text/SecureZero.h"
#include "dialogs/gtk/GoneWindowErrors.h"
#include "dialogs/gtk/InputDelay.h"
#include "platform/csp/askpass/PasswordDialog.h"
#include "platform/csp/core/PasswordWindow.h"
#include "platform/csp/core/PromptTexts.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace
{

constexpr int CANCELLED = 1;

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qs::keepOutOfCoreFiles();
    if (argc != 2 && argc != 3)
        return CANCELLED;
    g_set_prgname("orvex-csp-askpass");
    // It gets no session bus: no accessibility bus to wait for, settings kept in memory.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // a display served by another user counts as none: they would see the prompt and could answer it
    if (!qs::keepOnlyUsersDisplay() || !gtk_init_check(nullptr, nullptr))
        return csp::PASSWORD_WINDOW_NO_DISPLAY;
    // Another client of the display may destroy the window at any moment.
    toolkit::gtk::ignoreGoneWindowErrors();
    const csp::PromptTexts& texts = csp::promptTextsOfEnvironment();

    const csp::PasswordDialog window = csp::buildPasswordDialog(argv[1], argc == 3 ? argv[2] : "", texts);
    GtkWidget* dialog = window.dialog;
    bool gone = false;
    // GTK destroys a window whose X window another client destroyed, and everything in it: from then on
    // neither the dialog nor its field may be touched; the answer is a cancel.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                     &gone);
    toolkit::gtk::delayDialogInput(GTK_DIALOG(dialog));
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(window.entry);
    gtk_window_present(GTK_WINDOW(dialog));

    const bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (gone)
        return CANCELLED;
    int status = CANCELLED;
    if (confirmed) {
        // The entry's own buffer is emptied right after the copy; the copy is wiped once written.
        std::string password(gtk_entry_get_text(GTK_ENTRY(window.entry)));
        gtk_editable_delete_text(GTK_EDITABLE(window.entry), 0, -1);
        status = writeAll(STDOUT_FILENO, password.data(), password.size()) ? 0 : CANCELLED;
        qs::secureZero(password.data(), password.size());
    } else {
        gtk_editable_delete_text(GTK_EDITABLE(window.entry), 0, -1);
    }
    gtk_widget_destroy(dialog);
    return status;
}
