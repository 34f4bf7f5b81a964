#pragma once

#include <string>

namespace email_content
{

// Packs every regular file of logsFolder, in listing order, then configFile, each under its bare name,
// into a zip image written to archivePath (mode 0600 whatever the umask, replaced at once, never half
// written). A file that cannot be read or is larger than MAX_ATTACHMENT_SIZE is left out. A folder that
// cannot be listed throws ReadFolderError; packing or writing throws their own errors.
void writeAttachmentArchive(const std::string& logsFolder, const std::string& configFile,
                            const std::string& archivePath);

} // namespace email_content
