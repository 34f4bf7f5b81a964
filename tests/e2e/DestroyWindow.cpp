// Destroys one X window from a client of its own, as a hostile or careless program of the session
// could: xdestroy-window WINDOW_ID (decimal or 0x hex), on the display of DISPLAY. Exit 1 when the
// display cannot be opened or the id cannot be read.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || id == 0)
        return 1;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    XDestroyWindow(display, static_cast<Window>(id));
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
