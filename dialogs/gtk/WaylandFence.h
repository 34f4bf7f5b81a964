#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace toolkit::gtk
{

// On Wayland no request answers with the compositor's time, and the times of input events count from a
// base of the compositor's choosing (one uses the wall clock, another a clock of its own): a moment of
// this process cannot be compared with an event's time. What the compositor sends arrives in order,
// though: once it has answered a request sent now, every event it made before now has arrived, and GDK
// has queued it.
//
// Asks the compositor of the window's display to answer; once it has, GDK's event queue gets a marker
// event for the window behind every event the compositor sent before. The marker carries the tag
// (1 to 127), so that the asker tells its latest marker from one it no longer waits for. False (nothing
// is asked) when the display is not a Wayland one.
bool requestFence(GdkWindow* window, gint8 tag);

// The tag of a marker of requestFence; nothing for any other event.
std::optional<gint8> fenceTag(const GdkEvent* event);

} // namespace toolkit::gtk
