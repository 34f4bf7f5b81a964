#pragma once

#include <gtk/gtk.h>

namespace toolkit::gtk
{

// A GtkFixed that asks for exactly the layout's content size whatever its children ask for, so that a
// long text or a large picture cannot widen the window; children keep their own frames inside it.
GtkWidget* layoutFixedNew(int width, int height);

} // namespace toolkit::gtk
