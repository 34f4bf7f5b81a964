#include "dialogs/gtk/GtkToolkit.h"

#include "base/text/ShownText.h"
#include "dialogs/gtk/InputDelay.h"

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr.h>

#include <algorithm>
#include <string>

namespace toolkit::gtk
{
namespace
{

// Texts are taken up to their first NUL, as the callers' strings end there.
std::string textOf(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

// A button text of GTK's own catalogue, so that the buttons speak the language of the rest of GTK's
// panels: the session's.
const char* gtkText(const char* text)
{
    return g_dgettext("gtk30", text);
}

// Room left around a panel in the work area, for the frame a window manager draws around it.
constexpr gint WORK_AREA_MARGIN = 48;

// A panel larger than the work area runs under the desktop's bars, its foot off the screen: a compositor
// does not shrink it as an X window manager may, and a file panel sizes itself (from what the user's
// settings remember) after it is made. Its largest size is the work area of the monitor it shows on (the
// primary one until it shows), which GTK keeps to whenever the panel resizes and tells the compositor.
void fitWorkArea(GtkWindow* window)
{
    // a window of a fixed size keeps it: GTK tells the window manager its size, which a largest size
    // given here would replace, and the manager would draw it resizable, with a grip row under it
    if (!gtk_window_get_resizable(window))
        return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = shown != nullptr ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
    if (monitor == nullptr)
        monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    GdkGeometry largest{};
    largest.max_width = std::max(area.width - WORK_AREA_MARGIN, 1);
    largest.max_height = std::max(area.height - WORK_AREA_MARGIN, 1);
    gtk_window_set_geometry_hints(window, nullptr, &largest, GDK_HINT_MAX_SIZE);
}

// What a window manager's title bar takes besides the title: the window's icon, its three buttons and
// the room around them.
constexpr gint TITLE_BAR_ROOM = 120;

// A box no wider than its few words would show its title cut short in the window manager's bar: it is
// made wide enough for the title (in bold, as title bars show it) beside the bar's buttons.
void holdTitle(GtkWidget* dialog)
{
    const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
    if (title == nullptr || *title == '\0')
        return;
    PangoLayout* layout = gtk_widget_create_pango_layout(dialog, title);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    gtk_widget_set_size_request(dialog, width + TITLE_BAR_ROOM, -1);
}

// Runs a dialog above other windows, taking input only after its delay; the response.
gint runAbove(GtkWidget* dialog)
{
    fitWorkArea(GTK_WINDOW(dialog));
    g_signal_connect(dialog, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) { fitWorkArea(GTK_WINDOW(widget)); }),
                     nullptr);
    delayDialogInput(GTK_DIALOG(dialog));
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    return response;
}

// The chosen path of a file chooser that was accepted, else empty; destroys the chooser.
std::string chosenPath(GtkWidget* chooser)
{
    std::string path;
    if (runAbove(chooser) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            path = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(chooser);
    return path;
}

// Characters of one certificate field the viewer shows whole; a longer one keeps its start and its end,
// so that the window stays within the screen.
constexpr std::size_t MAX_FIELD_CHARACTERS = 600;

// A text GLib allocated, freed once copied; empty for null.
std::string takeText(gchar* text)
{
    if (text == nullptr)
        return {};
    std::string copy(text);
    g_free(text);
    return copy;
}

// A date as year, month and day; empty when there is none.
std::string dateText(GDate* date)
{
    if (date == nullptr)
        return {};
    char text[32] = {};
    if (g_date_valid(date))
        g_date_strftime(text, sizeof text, "%Y-%m-%d", date);
    g_date_free(date);
    return text;
}

// Where a panel opens when the caller names no folder: the user's Downloads folder, else the home
// folder. Never the process's working folder, which a request process started from the home would make
// the home; and never a hidden folder.
std::string harmlessFolder()
{
    const std::string home = g_get_home_dir();
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    for (const std::string& candidate : {std::string(special ? special : ""), home + "/Downloads"}) {
        if (!candidate.empty() && candidate != home && candidate.find("/.") == std::string::npos &&
            g_file_test(candidate.c_str(), G_FILE_TEST_IS_DIR))
            return candidate;
    }
    return home;
}

void setStartFolder(GtkWidget* chooser, const std::string& folder)
{
    const std::string start = textOf(folder);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.empty() ? harmlessFolder().c_str()
                                                                                  : start.c_str());
    // The user's settings may show hidden files; a page's panel lists only what the user sees every day.
    gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(chooser), FALSE);
}

// The line that names the asking site, in bold, as plain text (never markup); null when there is none.
GtkWidget* siteLabel(const std::string& site)
{
    const std::string text = textOf(site);
    if (text.empty())
        return nullptr;
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_set_name(label, SITE_WIDGET_NAME);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    gtk_widget_show(label);
    return label;
}

// A panel's title: the page chooses its words, so the asking site's line comes first, as in a question's
// title, and a title that names another site cannot pass for the panel's own.
std::string panelTitle(const std::string& title, const std::string& site)
{
    const std::string line = textOf(site);
    const std::string words = textOf(title);
    if (line.empty())
        return words;
    return words.empty() ? line : line + " \u2014 " + words;
}

// Above everything the panel shows of its own, in its content: a header bar (as GTK uses on Wayland)
// puts the save panel's name field where the title with the site would be, and a panel's foot may be
// cut off by the screen.
void addSiteLine(GtkWidget* chooser, const std::string& site)
{
    GtkWidget* label = siteLabel(site);
    if (label == nullptr)
        return;
    constexpr gint MARGIN = 6;
    gtk_widget_set_margin_start(label, MARGIN);
    gtk_widget_set_margin_end(label, MARGIN);
    gtk_widget_set_margin_top(label, MARGIN);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(chooser));
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(area), label, 0);
}

} // namespace

std::unique_ptr<DialogWindow> GtkToolkit::createWindow(std::uint64_t width, std::uint64_t height)
{
    return createGtkWindow(width, height);
}

std::unique_ptr<GtkDialogWindow> GtkToolkit::createGtkWindow(std::uint64_t width, std::uint64_t height)
{
    return std::make_unique<GtkDialogWindow>(width, height);
}

GtkWidget* GtkToolkit::openChooser(const OpenRequest& request)
{
    const bool folders = request.folders && !request.files;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        panelTitle(request.title, request.site).c_str(), nullptr,
        folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, gtkText("_Cancel"),
        GTK_RESPONSE_CANCEL, gtkText("_Open"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    setStartFolder(chooser, request.startFolder);
    addSiteLine(chooser, request.site);
    if (!request.types.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name;
        for (const std::string& type : request.types) {
            const std::string pattern = "*." + textOf(type);
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            name += (name.empty() ? "" : ", ") + pattern;
        }
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    return chooser;
}

std::string GtkToolkit::openPanel(const OpenRequest& request)
{
    return chosenPath(openChooser(request));
}

GtkWidget* GtkToolkit::saveChooser(const SaveRequest& request)
{
    GtkWidget* chooser = gtk_file_chooser_dialog_new(panelTitle(request.title, request.site).c_str(), nullptr,
                                                     GTK_FILE_CHOOSER_ACTION_SAVE, gtkText("_Cancel"),
                                                     GTK_RESPONSE_CANCEL, gtkText("_Save"), GTK_RESPONSE_ACCEPT, nullptr);
    // GTK's own question about replacing a file takes Return as "Replace" the moment it shows, and names
    // no site: the caller asks its own once the panel has answered.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), FALSE);
    setStartFolder(chooser, request.startFolder);
    addSiteLine(chooser, request.site);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), textOf(request.defaultName).c_str());
    return chooser;
}

std::string GtkToolkit::savePanel(const SaveRequest& request)
{
    return chosenPath(saveChooser(request));
}

GtkWidget* GtkToolkit::questionDialog(const Question& question)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                               "%s", textOf(question.message).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", textOf(question.informative).c_str());
    if (GtkWidget* site = siteLabel(question.site)) {
        // Above the question, in the window's title too: the page writes the question's words.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(area), site, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(area), site, 0);
        gtk_window_set_title(GTK_WINDOW(dialog), textOf(question.site).c_str());
    } else {
        // the asker's own question, under its name (the control panel's: the product's)
        gtk_window_set_title(GTK_WINDOW(dialog), textOf(question.message).c_str());
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), textOf(question.yesText).c_str(), GTK_RESPONSE_YES);
    gtk_dialog_add_button(GTK_DIALOG(dialog), textOf(question.noText).c_str(), GTK_RESPONSE_NO);
    // A yes grants something: it takes a deliberate choice, never a stray Return.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO));
    holdTitle(dialog);
    return dialog;
}

bool GtkToolkit::askYesNo(const Question& question)
{
    return askQuestion(question) == Reply::yes;
}

Toolkit::Reply GtkToolkit::askQuestion(const Question& question)
{
    GtkWidget* dialog = questionDialog(question);
    const gint response = runAbove(dialog);
    gtk_widget_destroy(dialog);
    // Escape and the window's close button end the run with the delete response: neither button chosen
    if (response == GTK_RESPONSE_YES)
        return Reply::yes;
    return response == GTK_RESPONSE_NO ? Reply::no : Reply::closed;
}

GtkWidget* GtkToolkit::certificateViewer(const CertificateRequest& request)
{
    if (request.der.empty())
        return nullptr;
    GcrCertificate* certificate = gcr_simple_certificate_new(request.der.data(), request.der.size());
    // Bytes that are no certificate have no subject: nothing is shown.
    gchar* subject = gcr_certificate_get_subject_dn(certificate);
    if (!subject) {
        g_object_unref(certificate);
        return nullptr;
    }
    const std::vector<std::string> values{
        takeText(subject),
        takeText(gcr_certificate_get_issuer_dn(certificate)),
        dateText(gcr_certificate_get_issued_date(certificate)),
        dateText(gcr_certificate_get_expiry_date(certificate)),
        takeText(gcr_certificate_get_serial_number_hex(certificate)),
        takeText(gcr_certificate_get_fingerprint_hex(certificate, G_CHECKSUM_SHA256)),
    };
    g_object_unref(certificate);

    GtkWidget* dialog = gtk_dialog_new_with_buttons(panelTitle(request.title, request.site).c_str(), nullptr,
                                                    GTK_DIALOG_MODAL, gtkText("_Close"), GTK_RESPONSE_CLOSE, nullptr);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 12);
    if (GtkWidget* site = siteLabel(request.site))
        gtk_box_pack_start(GTK_BOX(content), site, FALSE, FALSE, 0);
    // The fields are the certificate's data, which whoever made it chose: each stands under a caption
    // of ours, escaped and in the plain face, never as the window's heading or its words.
    GtkWidget* fields = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(fields), 6);
    gtk_grid_set_column_spacing(GTK_GRID(fields), 12);
    for (std::size_t row = 0; row < values.size(); ++row) {
        const std::string caption = row < request.captions.size() ? textOf(request.captions[row]) : std::string();
        GtkWidget* name = gtk_label_new(caption.c_str());
        gtk_label_set_xalign(GTK_LABEL(name), 0.0F);
        gtk_label_set_yalign(GTK_LABEL(name), 0.0F);
        GtkWidget* value = gtk_label_new(
            shown_text::middleShortened(shown_text::shownText(values[row]), MAX_FIELD_CHARACTERS,
                                        MAX_FIELD_CHARACTERS / 3)
                .c_str());
        gtk_widget_set_name(value, CERTIFICATE_FIELD_WIDGET_NAME);
        gtk_label_set_xalign(GTK_LABEL(value), 0.0F);
        gtk_label_set_line_wrap(GTK_LABEL(value), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(value), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(GTK_LABEL(value), 60);
        gtk_label_set_selectable(GTK_LABEL(value), TRUE);
        gtk_widget_set_hexpand(value, TRUE);
        gtk_grid_attach(GTK_GRID(fields), name, 0, static_cast<gint>(row), 1, 1);
        gtk_grid_attach(GTK_GRID(fields), value, 1, static_cast<gint>(row), 1, 1);
    }
    // Long fields (a name of many parts, a serial of any length) could make the window taller than the
    // screen, its button out of reach: the fields scroll, and the window, no taller than its monitor's
    // work area (runAbove), keeps its button in view.
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_container_add(GTK_CONTAINER(scroller), fields);
    gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
    gtk_widget_show_all(content);
    // a selectable label takes the focus first and would select its whole text: the button takes it
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE));
    return dialog;
}

void GtkToolkit::showCertificate(const CertificateRequest& request)
{
    GtkWidget* dialog = certificateViewer(request);
    if (dialog == nullptr)
        return;
    runAbove(dialog);
    gtk_widget_destroy(dialog);
}

void GtkToolkit::messageBox(std::string_view title, std::string_view text)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               textOf(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), textOf(title).c_str());
    holdTitle(dialog);
    runAbove(dialog);
    gtk_widget_destroy(dialog);
}

} // namespace toolkit::gtk
