#include "vaviravozor/update/Layout.h"

#include "base/fs/Catalog.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Paths.h"
#include "base/system/Installation.h"

#include <sys/stat.h>

namespace update
{
namespace
{

[[noreturn]] void refuse(std::string_view name)
{
    throw filesys::WriteFileError(std::string(name));
}

// No folder on the way from root to the target may be a link (a link could lead the write
// anywhere), and the target itself, when it exists, must be a regular file: a folder or a link in
// its place would be moved aside whole or written through. Folders that do not exist yet are made
// later, as real folders.
void refuseLinks(const std::string& root, std::string_view name)
{
    std::string path = root;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        const bool last = slash == std::string_view::npos;
        if (last)
            slash = name.size();
        path += "/";
        path += name.substr(start, slash - start);
        start = slash + 1;
        struct stat status {
        };
        if (::lstat(path.c_str(), &status) != 0)
            return;
        if (S_ISLNK(status.st_mode) || (last && !S_ISREG(status.st_mode)))
            refuse(name);
        if (!last && !S_ISDIR(status.st_mode))
            return; // not a folder: writing below it fails on its own
    }
}

} // namespace

Layout Layout::current()
{
    const std::string home = filesys::catalog::userHome();
    return {orvex_signer::installPath(), home + "/Applications", home + "/Library/LaunchAgents"};
}

std::string Layout::backupFolder() const
{
    return hostFolder + "/backup";
}
std::string Layout::tmpFolder() const
{
    return hostFolder + "/tmp";
}
std::string Layout::nginxConfPath() const
{
    return hostFolder + "/" + NGINX_CONF_ENTRY;
}
std::string Layout::pidPath() const
{
    return hostFolder + "/nginx.pid";
}
std::string Layout::oldPidPath() const
{
    return pidPath() + OLD_NGINX_PID_MARK;
}
std::string Layout::controlPanelBundlePath() const
{
    return applications + "/" + CONTROL_PANEL_BUNDLE + "/Contents/";
}
std::string Layout::controlPanelExecutable() const
{
    return controlPanelBundlePath() + "MacOS/" + CONTROL_PANEL_NAME;
}

std::string Layout::makeHostPath(std::string_view name) const
{
    if (!filesys::isSafeRelativePath(name) || name.empty() || name.back() == '/')
        refuse(name);
    std::string root = hostFolder;
    if (name.find(AUTO_START_PLIST_NAME) != std::string_view::npos) {
        if (name != AUTO_START_PLIST_NAME)
            refuse(name);
        root = launchAgents;
    } else if (name.find(CONTROL_PANEL_BUNDLE) != std::string_view::npos) {
        if (name.rfind(std::string(CONTROL_PANEL_BUNDLE) + "/", 0) != 0)
            refuse(name);
        root = applications;
    }
    refuseLinks(root, name);
    return filesys::makeRelativePath(root, name);
}

bool checkControlPanelExecutable(std::string_view name)
{
    return name.find(PRODUCT_NAME) != std::string_view::npos;
}

} // namespace update
