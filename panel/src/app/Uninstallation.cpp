/*
 * Deletes an installed panel in two passes, so the dialog host can still show an error after the
 * first. installedTargets works out the paths, removeAll clears what it can while sparing the
 * dialog host, and removeLast then takes the rest of the bundle. A failed step lowers the returned
 * flag but does not stop the steps after it.
 */
#include "panel/src/app/Uninstallation.h"

#include "base/fs/Files.h"
#include "base/fs/Folders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace control_panel::uninstallation
{

namespace
{

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// removeTree, sparing kept when it lies below path (a real folder, no link), with the folders that hold
// it; true when nothing else is left.
bool removeTreeExcept(const std::string& path, const std::string& kept)
{
    struct stat status {};
    // The added slash makes this a test for whole path components: with path "/a/b", a kept file
    // "/a/b/c" matches but "/a/bc" does not.
    if (kept.rfind(path + "/", 0) != 0 || ::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return removeTree(path);
    const std::unique_ptr<DIR, FolderCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return false;
    // The names are gathered before anything is deleted, because changing a folder while readdir
    // walks it can affect which entries it returns.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get()))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    bool removed = true;
    for (const auto& name : names) {
        const std::string child = path + "/" + name;
        // The recursive call stands left of && so that it still runs after an earlier child has
        // failed.
        if (child != kept)
            removed = removeTreeExcept(child, kept) && removed;
    }
    return removed;
}

} // namespace

Targets installedTargets(const std::string& hostFolder, const std::string& home)
{
    const std::string bundle = home + "/Applications/ORVEX Darezu.app";
    return Targets{hostFolder, bundle,
                   {home + "/.config/autostart/QSHControlPanel.desktop",
                    home + "/Library/LaunchAgents/com.orvex.ORVEX Darezu.plist"},
                   bundle + "/Contents/MacOS/ORVEXDialogHost"};
}

bool removeTree(const std::string& path)
{
    struct stat status {};
    // lstat looks at a link itself, so a link to a folder reaches unlink below and its target is
    // not entered.
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    return filesys::deleteFolder(path, true);
}

bool removeAll(const Targets& targets)
{
    bool removed = removeTree(targets.hostFolder);
    removed = removeTreeExcept(targets.bundle, targets.dialogHost) && removed;
    for (const auto& entry : targets.startEntries)
        removed = filesys::removeFile(entry) && removed;
    return removed;
}

bool removeLast(const Targets& targets)
{
    return removeTree(targets.bundle);
}

} // namespace control_panel::uninstallation
