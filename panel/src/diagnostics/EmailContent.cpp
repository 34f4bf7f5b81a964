/*
 * Produces the parts of a problem report: archive, body text, recipients and subject. For the
 * archive the collectors run first, since they write the files that are then packed from the logs
 * folder together with the server configuration. The body joins the section texts in their listed
 * order.
 */
#include "panel/src/diagnostics/EmailContent.h"

#include "base/errors/Logger.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/Paths.h"
#include "base/system/Installation.h"
#include "base/system/RunAsync.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/diagnostics/AttachmentArchive.h"
#include "panel/src/diagnostics/Collectors.h"
#include "panel/src/diagnostics/DiagnosticTasks.h"
#include "vaviravozor/front/Wait.h"

namespace email_content
{
namespace
{

constexpr int ARCHIVE_WAIT_SECONDS = 5;

} // namespace

std::string makeZipFileWithAttachments(bool withBody)
{
    const qs::Logger log("email_content::makeZipFileWithAttachments");
    using control_panel::OrvexSignerHost;
    const std::string host = orvex_signer::installPath();

    // These tasks return nothing and go to the global runAsync, hence the leading "::" below; the
    // plain name would find this namespace's version for text tasks.
    auto tasks = getAttachmentTasks();
    tasks.push_back(saveTcpConnectionsLog);
    tasks.push_back(saveProcessListLog);
    if (withBody)
        tasks.push_back(writeBodyContent);
    ::runAsync(tasks, true);

    const std::string archive =
        filesys::makePath(filesys::makePath(host, OrvexSignerHost::TEMP_FOLDER_NAME), "info.zip");
    // An archive from an earlier run must go first, or waitFile below could find it and take it
    // for the new one.
    filesys::removeFile(archive);
    const std::string config = filesys::makePath(filesys::makePath(host, OrvexSignerHost::CONF_FOLDER_NAME),
                                                 OrvexSignerHost::CONFIG_FILE_NAME);
    try {
        writeAttachmentArchive(logsFolderPath(), config, archive);
    } catch (const filesys::FileIOError&) {
        // File errors already name their path and pass on unchanged; any other standard exception
        // becomes a WriteFileError for the archive, so callers have one family of errors to
        // handle.
        log.error("Attachments was not created");
        throw;
    } catch (const std::exception&) {
        log.error("Attachments was not created");
        throw filesys::WriteFileError(archive);
    }
    if (!waitFile(archive, ARCHIVE_WAIT_SECONDS)) {
        log.error("Attachments was not created");
        throw filesys::WriteFileError(archive);
    }
    return archive;
}

std::string body()
{
    std::string text = std::string(CRLF) + CRLF + "--" + CRLF + CRLF;
    // A section that throws is dropped with its blank line, and the rest of the text still
    // appears.
    for (const auto& section : runAsync(getBodyInfoTasks(), true))
        text += section + CRLF + CRLF;
    return text;
}

std::vector<std::string> mailsTo()
{
    return {ORVEX_SUPPORT_EMAIL};
}

std::string subject()
{
    return "ORVEX Darezu " + control_panel::ORVEXSigner::getVersion();
}

} // namespace email_content
