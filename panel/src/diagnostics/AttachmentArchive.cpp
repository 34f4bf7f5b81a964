#include "panel/src/diagnostics/AttachmentArchive.h"

#include "base/archive/ZipArchive.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/fs/Paths.h"
#include "panel/src/diagnostics/Collectors.h"
#include "panel/src/diagnostics/LogFiles.h"

#include <vector>

namespace email_content
{

void writeAttachmentArchive(const std::string& logsFolder, const std::string& configFile,
                            const std::string& archivePath)
{
    std::vector<std::string> paths;
    for (const auto& name : regularFileNames(logsFolder))
        paths.push_back(filesys::makePath(logsFolder, name));
    paths.push_back(configFile);

    ZipArchive archive;
    for (const auto& path : paths) {
        try {
            archive.add(
                {filesys::getFileNameFromPath(path), readRegularFile(path, MAX_ATTACHMENT_SIZE), false});
        } catch (const std::exception&) {
            // unreadable, vanished or too large: left out, the next one follows
        }
    }
    // The archive holds the user's logs and configuration: no one else may read it.
    filesys::writePrivateFileAtomically(archivePath, archive.pack());
}

} // namespace email_content
