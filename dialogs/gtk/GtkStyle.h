#pragma once

#include "dialogs/toolkit/Toolkit.h"

#include <gtk/gtk.h>

#include <string>

namespace toolkit::gtk
{

// The style class of an error line: red text.
inline constexpr char ERROR_LINE_CLASS[] = "orvex-error-line";

// Once per process: entries, buttons and check boxes without minimum heights and with small padding, so
// each fits the frame its layout gives it (the theme's entry alone is taller than a layout's field).
void installWidgetStyle();

// The named font at the given height in pixels (one layout point); a name the style language could
// misread is left out.
void applyFont(GtkWidget* widget, const Font& font);

// The widget's font: the family (empty: the desktop's) at px pixels, replacing what an earlier call set.
void setWidgetFont(GtkWidget* widget, const std::string& family, double px);

} // namespace toolkit::gtk
