#include "panel/src/app/Uninstallation.h"

#include "base/fs/Files.h"
#include "base/fs/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace control_panel::uninstallation
{

Targets installedTargets(const std::string& hostFolder, const std::string& home)
{
    return Targets{hostFolder, home + "/Applications/ORVEX Darezu.app",
                   {home + "/.config/autostart/QSHControlPanel.desktop",
                    home + "/Library/LaunchAgents/com.orvex.ORVEX Darezu.plist"}};
}

bool removeTree(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    return filesys::deleteFolder(path, true);
}

bool removeAll(const Targets& targets)
{
    bool removed = removeTree(targets.hostFolder);
    removed = removeTree(targets.bundle) && removed;
    for (const auto& entry : targets.startEntries)
        removed = filesys::removeFile(entry) && removed;
    return removed;
}

} // namespace control_panel::uninstallation
