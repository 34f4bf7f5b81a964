#include "vaviravozor/update/OldFiles.h"

#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "vaviravozor/update/Layout.h"

#include <sys/stat.h>

namespace update
{
namespace
{

bool isRealFolder(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isLeftover(const std::string& name, bool withOldPid)
{
    if (name.find(OLD_MARK) == std::string::npos)
        return false;
    return withOldPid || name.find(OLD_NGINX_PID_MARK) == std::string::npos;
}

} // namespace

void removeOldFiles(const Layout& layout, const std::string& folder, bool withOldPid)
{
    if (folder.empty())
        return;
    for (const auto& file : filesys::listFolderEntries(folder, true, false, false)) {
        if (isLeftover(file.name, withOldPid)) {
            try {
                filesys::removeFile(folder + "/" + file.diskName);
            } catch (...) {
            }
        }
    }
    for (const auto& sub : filesys::listFolderEntries(folder, false, true, false)) {
        const std::string path = folder + "/" + sub.diskName;
        if (isRealFolder(path))
            removeOldFiles(layout, path, withOldPid);
    }
    removeOldResourceFiles(layout);
}

void removeOldResourceFiles(const Layout& layout)
{
    const std::string resources = layout.controlPanelBundlePath() + "Resources/";
    for (const char* name : {"icon.png", "ORVEXSigner.json"}) {
        try {
            filesys::removeFile(resources + name);
        } catch (...) {
        }
    }
}

void removeOldResourceFiles()
{
    try {
        removeOldResourceFiles(Layout::current());
    } catch (...) {
    }
}

} // namespace update
