#include "vaviravozor/update/OldFiles.h"

#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "vaviravozor/front/Wait.h"
#include "vaviravozor/update/Journal.h"
#include "vaviravozor/update/Layout.h"

#include <sys/stat.h>

#include <cerrno>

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

// The update lock, taken without waiting, with no update's record left: the moved-aside files are
// then leftovers of updates that are over.
class QuietInstallation
{
  public:
    explicit QuietInstallation(const Layout& layout) : lock_(layout, false)
    {
        struct stat status {
        };
        quiet_ = lock_.held() && ::lstat(journalPath(layout).c_str(), &status) != 0 && errno == ENOENT;
    }
    bool quiet() const { return quiet_; }

  private:
    UpdateLock lock_;
    bool quiet_ = false;
};

} // namespace

void sweepOldFiles(const Layout& layout, const std::string& folder, std::chrono::seconds wait,
                   const std::stop_token& stop)
{
    removeOldResourceFiles(layout);
    try {
        std::vector<filesys::FolderEntry> leftovers;
        {
            const QuietInstallation installation(layout);
            if (!installation.quiet())
                return;
            for (auto& file : filesys::listFolderEntries(folder, true, false, false))
                if (file.name.find(OLD_MARK) != std::string::npos)
                    leftovers.push_back(std::move(file));
        }
        for (const auto& file : leftovers) {
            const bool gone = waitRemoveFile(file.name, folder, static_cast<int>(wait.count()), stop);
            if (stop.stop_requested())
                return;
            if (gone)
                continue;
            // an update may have begun meanwhile, or been ended mid-way
            const QuietInstallation installation(layout);
            if (!installation.quiet())
                return;
            filesys::removeFile(folder + "/" + file.diskName);
        }
    } catch (...) {
    }
}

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
