// orvex-csp-askpass: the CSP's own password window, run by its libraries when the user named no other
// password program. It speaks the password program's protocol: the prompt (with the container's name)
// is its one argument and becomes the window's title and text; on OK the password goes to standard
// output and the status is 0. Cancel or closing the window: status 1; no display to open: status
// NO_DISPLAY (PasswordWindow.h). Buttons in the language of the locale it is given.

#include "base/system/CoreFiles.h"
#include "base/system/DisplayOwner.h"
#include "base/text/SecureZero.h"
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
    if (argc != 2)
        return CANCELLED;
    g_set_prgname("orvex-csp-askpass");
    // It gets no session bus: no accessibility bus to wait for, settings kept in memory.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // a display served by another user counts as none: they would see the prompt and could answer it
    if (!qs::keepOnlyUsersDisplay() || !gtk_init_check(nullptr, nullptr))
        return csp::PASSWORD_WINDOW_NO_DISPLAY;
    const csp::PromptTexts& texts = csp::promptTextsOfEnvironment();

    GtkWidget* dialog = gtk_dialog_new_with_buttons(argv[1], nullptr, GTK_DIALOG_MODAL, texts.cancel,
                                                    GTK_RESPONSE_CANCEL, texts.ok, GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    GtkWidget* label = gtk_label_new(argv[1]);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(entry);
    gtk_window_present(GTK_WINDOW(dialog));

    const bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    int status = CANCELLED;
    if (confirmed) {
        // The entry's own buffer is emptied right after the copy; the copy is wiped once written.
        std::string password(gtk_entry_get_text(GTK_ENTRY(entry)));
        gtk_editable_delete_text(GTK_EDITABLE(entry), 0, -1);
        status = writeAll(STDOUT_FILENO, password.data(), password.size()) ? 0 : CANCELLED;
        qs::secureZero(password.data(), password.size());
    } else {
        gtk_editable_delete_text(GTK_EDITABLE(entry), 0, -1);
    }
    gtk_widget_destroy(dialog);
    return status;
}
