#include "dialogs/gtk/GtkTextFit.h"

#include "dialogs/gtk/GtkStyle.h"

#include <algorithm>

namespace toolkit::gtk
{
namespace
{

// The desktop's font (GTK's "gtk-font-name" setting), its size in pixels.
PangoFontDescription* desktopFont(double& px)
{
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    PangoFontDescription* font = pango_font_description_from_string(name ? name : "Sans 10");
    g_free(name);
    double size = pango_font_description_get_size(font) / static_cast<double>(PANGO_SCALE);
    if (!pango_font_description_get_size_is_absolute(font)) {
        double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
        if (dpi <= 0)
            dpi = 96.0;
        size = size * dpi / 72.0;
    }
    px = size > 0 ? size : 13.0;
    return font;
}

// The pixel size of text laid out in the font at px, wrapped within width (no wrapping when width is 0).
void measure(PangoLayout* layout, PangoFontDescription* font, double px, int width, int& shownWidth, int& height)
{
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, width > 0 ? width * PANGO_SCALE : -1);
    pango_layout_get_pixel_size(layout, &shownWidth, &height);
}

// The label's font as set, else the desktop's; its size in pixels.
PangoFontDescription* labelFont(const Font& font, double& px)
{
    PangoFontDescription* description = desktopFont(px);
    if (!font.name.empty())
        pango_font_description_set_family(description, font.name.c_str());
    if (font.height > 0)
        px = static_cast<double>(font.height);
    return description;
}

PangoLayout* wrappedText(GtkWidget* label)
{
    PangoLayout* layout = gtk_widget_create_pango_layout(label, gtk_label_get_text(GTK_LABEL(label)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    return layout;
}

} // namespace

bool textFits(GtkWidget* label, const Font& font, int width, int height)
{
    double px = 0;
    PangoFontDescription* description = labelFont(font, px);
    PangoLayout* layout = wrappedText(label);
    int shownWidth = 0;
    int shownHeight = 0;
    measure(layout, description, px, width, shownWidth, shownHeight);
    g_object_unref(layout);
    pango_font_description_free(description);
    return shownHeight <= height;
}

void fitLabelText(GtkWidget* label, const Font& font, int width, TextBand band)
{
    double px = 0;
    PangoFontDescription* description = labelFont(font, px);
    const char* text = gtk_label_get_text(GTK_LABEL(label));
    PangoLayout* layout = wrappedText(label);
    int shownWidth = 0;
    int height = 0;
    measure(layout, description, px, width, shownWidth, height);
    while (height > band.height && px - 0.5 >= MIN_TEXT_PX) {
        px -= 0.5;
        measure(layout, description, px, width, shownWidth, height);
    }
    const bool fits = height <= band.height;
    // One line's height at the size taken: as many lines as the band holds.
    pango_layout_set_text(layout, "Ag", -1);
    int lineWidth = 0;
    int lineHeight = 0;
    measure(layout, description, px, 0, lineWidth, lineHeight);
    g_object_unref(layout);
    pango_font_description_free(description);

    setWidgetFont(label, font.name, px);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_lines(GTK_LABEL(label), std::max(1, lineHeight > 0 ? band.height / lineHeight : 1));
    // The text sits at the band's edge: the top of the frame, or its bottom when something covers the top.
    gtk_label_set_yalign(GTK_LABEL(label), band.top > 0 ? 1.0F : 0.0F);
    gtk_widget_set_tooltip_text(label, fits ? nullptr : text);
}

bool labelIsCut(GtkWidget* label)
{
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    return layout != nullptr && pango_layout_is_ellipsized(layout);
}

} // namespace toolkit::gtk
