#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace toolkit::gtk
{

// How long a window takes no input after it shows and after each time it becomes the active window
// again: long enough that a click or key a page timed for the moment the window appears (or that the
// user meant for the page) misses it, short enough not to hold up a user who reads the window first.
inline constexpr guint INPUT_DELAY_MS = 1000;

// The property of the window's X window that is 1 while the window takes input (delay over, window
// active) and 0 otherwise, for what acts on the window from outside (tests, accessibility tools).
inline constexpr char INPUT_READY_PROPERTY[] = "_ORVEX_INPUT_READY";

// Called with true when a delay starts and with false when it ends.
using InputHeldChanged = std::function<void(bool held)>;

// From now on, for INPUT_DELAY_MS from each time the top-level window is mapped and each time it becomes
// the active window, no key, button, touch, scroll or drag-and-drop event of the display reaches the
// window or any widget in it: a name typed meanwhile never reaches a field, a click never a button, a
// drop never the window. Only a fresh press counts afterwards: a key or button already down when the
// delay started, or pressed while it ran, is no answer until it is released (a key held through the
// delay sends auto-repeated presses; none of them reaches the window, nor its release), and a drag that
// reached the window during the delay drops nothing. changed tells the window's owner, who shows its
// buttons insensitive meanwhile. What the user made before the delay ended is no answer even when the
// process reads it later (a loaded machine): on X11 each event's time is set against the server's time
// at which the window said it takes input; on Wayland the delay ends only once the compositor has
// answered a request sent as its timer fired, behind every event it made before. Installs the process's
// GDK event handler once (it hands every other event to GTK as before). The delay ends with the window.
void delayInput(GtkWindow* window, InputHeldChanged changed);

// delayInput for a GtkDialog: its response buttons (those of the buttons' own boxes) are insensitive
// while the delay runs.
void delayDialogInput(GtkDialog* dialog);

// Whether the window holds its input back now.
bool inputHeld(GtkWindow* window);

} // namespace toolkit::gtk
