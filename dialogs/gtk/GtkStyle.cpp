/*
 * Styles widgets through CSS: one sheet for the whole screen, and a small provider per widget for
 * its font. applyFont checks a requested font and hands it to setWidgetFont, which can be called
 * again with another size.
 */
#include "dialogs/gtk/GtkStyle.h"

#include <algorithm>
#include <string>

namespace toolkit::gtk
{
namespace
{

constexpr char WIDGET_CSS[] = R"(
entry, button, checkbutton, radiobutton {
  min-height: 0;
  min-width: 0;
  margin: 0;
}
entry { padding: 0 4px; }
button { padding: 0 6px; }
checkbutton { padding: 0; }
checkbutton check { min-height: 12px; min-width: 12px; margin: 0 4px 0 0; padding: 0; }
label.orvex-error-line { color: #ff0000; }
)";

// The name ends up between quotes in a CSS rule, so a quote or brace must not get in: "DejaVu
// Sans" passes, a name with a quote or a comma does not.
bool plainFontName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
               c == '-' || c == '_';
    });
}

} // namespace

void installWidgetStyle()
{
    static bool installed = false;
    if (installed)
        return;
    // The sheet is added once per process, however many windows ask for it.
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, WIDGET_CSS, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference.
    g_object_unref(provider);
}

void applyFont(GtkWidget* widget, const Font& font)
{
    // An unusable name or height leaves the widget's font as it is.
    if (!plainFontName(font.name) || font.height == 0 || font.height > 1000)
        return;
    setWidgetFont(widget, font.name, static_cast<double>(font.height));
}

void setWidgetFont(GtkWidget* widget, const std::string& family, double px)
{
    static constexpr char KEY[] = "orvex-font";
    // Reusing the widget's provider replaces its previous rule instead of stacking a new one on
    // it.
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), KEY));
    if (provider == nullptr) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The widget now owns the reference and drops it when it is finalized.
        g_object_set_data_full(G_OBJECT(widget), KEY, provider, g_object_unref);
    }
    char size[32];
    // Writes a decimal point in any locale; "12,5px" would not be valid CSS.
    g_ascii_formatd(size, sizeof size, "%.1f", px);
    std::string css = "* { font-size: " + std::string(size) + "px;";
    // Without a usable family the size alone is set.
    if (plainFontName(family))
        css += " font-family: \"" + family + "\";";
    css += " }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

} // namespace toolkit::gtk
