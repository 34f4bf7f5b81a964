#pragma once

#include "dialogs/toolkit/Toolkit.h"

#include <gtk/gtk.h>

#include <string>

namespace toolkit::gtk
{

// The smallest text size a label is shrunk to, in pixels.
inline constexpr double MIN_TEXT_PX = 9.0;

// The rows of a label's frame that its text may use: from top (pixels below the frame's top edge),
// height rows.
struct TextBand {
    int top = 0;
    int height = 0;
};

// Lays a label's text out within width and the band: wrapped at word (else character) boundaries, in
// the font's own size or, when the wrapped text is taller than the band, in the largest smaller size
// down to MIN_TEXT_PX in which it fits. A text that does not fit even then is cut with "…" on the band's
// last line and carried whole in the label's tooltip. font.name empty: the desktop's font; font.height
// 0: the desktop's size.
void fitLabelText(GtkWidget* label, const Font& font, int width, TextBand band);

// Whether the label's text, wrapped within width in its own size, is at most height rows tall.
bool textFits(GtkWidget* label, const Font& font, int width, int height);

// Whether the label shows its text cut (after it was allocated).
bool labelIsCut(GtkWidget* label);

} // namespace toolkit::gtk
