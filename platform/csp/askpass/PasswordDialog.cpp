/*
 * Builds the password dialog without showing or running it. The outside texts are first escaped
 * and shortened, then go into the title or into labels of bounded width, stacked above the masked
 * field. The caller shows, runs and destroys the dialog; the returned entry belongs to it and must
 * not be used once the dialog is destroyed.
 */
#include "platform/csp/askpass/PasswordDialog.h"

#include "base/text/ShownText.h"

namespace csp
{
namespace
{

// The characters of the prompt's start a shortened title keeps ("Password for key container \\.\").
constexpr std::size_t TITLE_HEAD = 32;
// Characters per line of the window's texts.
constexpr int LINE_CHARACTERS = 60;

// Escaping comes before shortening, so maxCharacters limits the text as displayed, including any
// length that escaping adds.
std::string shown(const std::string& text, std::size_t maxCharacters, std::size_t head)
{
    return shown_text::middleShortened(shown_text::shownText(text), maxCharacters, head);
}

GtkWidget* wrappingLabel(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // A name without a break point wraps between any two characters instead of widening the window.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // The label asks for at least 30 characters of width and at most 60, so longer text adds lines
    // instead of width.
    gtk_label_set_max_width_chars(GTK_LABEL(label), LINE_CHARACTERS);
    gtk_label_set_width_chars(GTK_LABEL(label), LINE_CHARACTERS / 2);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

} // namespace

std::string passwordWindowTitle(const std::string& prompt)
{
    return shown(prompt, MAX_TITLE, TITLE_HEAD);
}

PasswordDialog buildPasswordDialog(const std::string& prompt, const std::string& asker, const PromptTexts& texts)
{
    GtkWidget* dialog = gtk_dialog_new_with_buttons(passwordWindowTitle(prompt).c_str(), nullptr, GTK_DIALOG_MODAL,
                                                    texts.cancel, GTK_RESPONSE_CANCEL, texts.ok, GTK_RESPONSE_OK,
                                                    nullptr);
    // Works together with activates-default on the entry below: Enter in the field answers OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    if (!asker.empty()) {
        // Who asks, in bold above the prompt, as the service's own windows name the site.
        GtkWidget* site = wrappingLabel(shown(asker, MAX_SHOWN_PROMPT, MAX_SHOWN_PROMPT / 2));
        gtk_widget_set_name(site, "orvex-site");
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(site), attributes);
        // The label holds its own reference to the list, so the one made here is dropped.
        pango_attr_list_unref(attributes);
        gtk_box_pack_start(GTK_BOX(content), site, FALSE, FALSE, 0);
    }
    // Half the limit goes to the start: of an overlong prompt the first 256 characters stay, and
    // the rest of the 512 is left for its end.
    GtkWidget* label = wrappingLabel(shown(prompt, MAX_SHOWN_PROMPT, MAX_SHOWN_PROMPT / 2));
    gtk_widget_set_name(label, "orvex-prompt");
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
    return {dialog, entry};
}

} // namespace csp
