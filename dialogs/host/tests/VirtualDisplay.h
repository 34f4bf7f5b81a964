#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

// An X server of its own for a test: Xvfb on the first free display number (it reports the number it
// took), accepting only clients with the cookie of its authority file, and openbox managing its windows.
// DISPLAY and XAUTHORITY name it while it lives; HOME names an empty home folder of its own (and the XDG
// data, configuration, cache and state variables are unset), so that what GTK keeps for the user (recent
// files, settings) goes there, never into the home of the user who runs the test. The variables are
// restored and the folders removed when it ends.
class VirtualDisplay
{
  public:
    // screen: Xvfb's size of its screen, WIDTHxHEIGHTxDEPTH.
    explicit VirtualDisplay(const std::string& screen = "1280x1024x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return display_; }
    const std::string& authority() const { return authority_; }
    const std::string& home() const { return home_; }
    // Ends the X server at once, as when a session's display goes away.
    void kill();

  private:
    std::string folder_;
    std::string home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedVariables_;
    std::string authority_;
    std::string display_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

// Gives each of the keysym lists (e.g. "Cyrillic_zhe Cyrillic_ZHE") a spare key of the current display's
// keyboard, so that xdotool types those characters with keys the map already has. For a character the
// map lacks, xdotool maps a spare key and maps it back as soon as it has sent the event, and a client that
// reads the event later sees the key's old symbol.
void bindSpareKeys(const std::vector<std::string>& keysyms);

// Runs xdotool with the arguments against the current display; its standard output.
std::string xdotool(const std::string& arguments);
// Whether the window takes input now (see waitUntilTakesInput).
bool takesInput(const std::string& window);
// Whether the window is there and says it takes no input now (its delay runs or it is not the active
// window).
bool holdsInputBack(const std::string& window);
// Waits until the window takes input: its delay after showing or coming to the front is over and it is
// the active window (its _ORVEX_INPUT_READY property is 1); false after 20 s.
bool waitUntilTakesInput(const std::string& window);
