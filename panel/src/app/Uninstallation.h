#pragma once

#include <string>
#include <vector>

// What the panel's uninstallation removes, apart from the question and the server's stop.
namespace control_panel::uninstallation
{

struct Targets {
    std::string hostFolder;
    std::string bundle;
    // The files that start the panel at login.
    std::vector<std::string> startEntries;
    // The dialog host inside the bundle: the uninstallation's error is shown through it, so it goes last.
    std::string dialogHost;
};

// The installation of the user whose home is home: the host folder, the bundle in ~/Applications,
// the desktop's autostart entry and the launch-agent file.
Targets installedTargets(const std::string& hostFolder, const std::string& home);

// Removes a folder with its contents. A link, there or inside, is removed as a link and what it points
// to stays whole. True when nothing is left at path.
bool removeTree(const std::string& path);

// Removes every target but the dialog host (and the bundle's folders that hold it), each tried even
// when one before failed; true when all of them are gone (one that never existed counts as removed).
bool removeAll(const Targets& targets);

// Removes what removeAll left of the bundle, the dialog host with it; true when nothing is left.
bool removeLast(const Targets& targets);

} // namespace control_panel::uninstallation
