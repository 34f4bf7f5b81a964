/*
 * Puts a handler in front of GDK's X error handler that swallows BadWindow and forwards the rest.
 */
#include "dialogs/gtk/GoneWindowErrors.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace toolkit::gtk
{
namespace
{

XErrorHandler gdkHandler = nullptr;

int dropGoneWindowErrors(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        return 0;
    return gdkHandler != nullptr ? gdkHandler(display, error) : 0;
}

} // namespace

void ignoreGoneWindowErrors()
{
    GdkDisplay* display = gdk_display_get_default();
    // A second installation would store our own handler as gdkHandler, which would then call
    // itself without end.
    if (gdkHandler != nullptr || display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return;
    gdkHandler = XSetErrorHandler(dropGoneWindowErrors);
}

} // namespace toolkit::gtk
