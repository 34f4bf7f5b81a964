#pragma once

namespace toolkit::gtk
{

// A window can be destroyed by another client of the display at any moment; requests for it that were
// already on their way then answer BadWindow, which GDK would end the program for. From now on such
// errors are dropped; every other X error goes to GDK's handler as before. Once per process, after the
// display was opened; does nothing when the display is not X11.
void ignoreGoneWindowErrors();

} // namespace toolkit::gtk
