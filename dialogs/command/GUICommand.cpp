/*
 * Carries out the page's dialog commands. Execution picks a handler by command id under a lock
 * shared by all instances; the handler reads the parameters, opens a panel, does the file work and
 * stores a result. Failures travel as exceptions up to one place, which stores them as the
 * command's error. Texts are converted to the system encoding for the panels, and chosen paths
 * back to UTF-8 for the answer. An empty path means that nothing was chosen, which is a normal
 * result and not an error.
 */
#include "dialogs/command/GUICommand.h"

#include "api/security/Security.h"
#include "base/errors/CommandErrors.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/json/BinaryFormat.h"
#include "base/system/RefusedFolder.h"
#include "base/text/Encoding.h"
#include "dialogs/command/AppendFile.h"
#include "dialogs/command/FilterJson.h"
#include "dialogs/command/Translation.h"
#include "dialogs/window/Panels.h"

std::mutex GUICommand::m_mutex;

namespace
{

constexpr std::uint32_t SELECT_FILE = 200;
constexpr std::uint32_t SELECT_FOLDER = 201;
constexpr std::uint32_t SHOW_CERTIFICATE = 202;
constexpr std::uint32_t SAVE_FILE = 203;
constexpr std::uint16_t WRITE_FILE_ERROR = 602;

// A text parameter (empty when absent) in the system encoding; another JSON type raises the type error.
std::string textParam(const nlohmann::json& params, const char* key, const char* fallback = "")
{
    return encoding::utf8_to_sys(params.value(key, std::string(fallback)));
}

// A panel's start folder, or none when it is a place the page's file exchange must never work in: a
// press of Enter there would hand the page that place.
std::string startFolder(std::string folder)
{
    return orvex_signer::isRefusedFolder(folder) ? std::string() : folder;
}

std::vector<Filter> filtersParam(const nlohmann::json& params)
{
    // The conversion of each element goes through from_json for Filter, found by the JSON library
    // through its declaration in FilterJson.h. Without "filters" the list is empty.
    return gui::translateFilters(params.value("filters", std::vector<Filter>{}));
}

nlohmann::json pathAnswer(const std::string& path)
{
    // Also used when no file was chosen: both keys are then still present, with "path" empty.
    return {{"path", path}, {"encrypted", security::encryptPath(path)}};
}

} // namespace

bool isGUICommand(json_api::CommandId id)
{
    // Relies on the four codes being consecutive, 200 to 203. A new command outside that run needs
    // its own test here as well as a case in run().
    return id >= SELECT_FILE && id <= SAVE_FILE;
}

GUICommand::GUICommand(json_api::CommandId id, nlohmann::json params, ClientProperties properties)
    : AbstractCommand(id, std::move(params), false), properties_(std::move(properties))
{
}

void GUICommand::execute()
{
    // The lock is gone before an error is stored.
    try {
        run();
    } catch (const BasicException& error) {
        // The handlers go from specific to general. A BasicException keeps its own code, a failed
        // write gets WRITE_FILE_ERROR, another standard exception keeps its text under the
        // unknown-error code, and anything else has no text to keep.
        setError(error);
    } catch (const filesys::WriteFileError& error) {
        setError(BasicException(WRITE_FILE_ERROR, error.what(), ""));
    } catch (const std::exception& error) {
        setError(BasicException(UnknownError().code(), error.what(), ""));
    } catch (...) {
        setError(UnknownError());
    }
}

void GUICommand::run()
{
    // Another dialog command waits here until the current one has finished, including the time its
    // panel is open and its file is read or written.
    const std::lock_guard lock(m_mutex);
    switch (static_cast<std::uint32_t>(id())) {
    case SELECT_FILE:
        return selectFileCommand();
    case SELECT_FOLDER:
        return selectFolderCommand();
    case SHOW_CERTIFICATE:
        return showCertificateCommand();
    case SAVE_FILE:
        return saveFileCommand();
    default:
        throw UnknownCommand();
    }
}

std::string GUICommand::site() const
{
    return properties_.host();
}

void GUICommand::remember(const std::string& key, const std::string& path, bool isFile) const
{
    // Two entries per choice: the path under the key itself, and the flag under the key with the
    // suffix added. Both are written together so that the flag describes the path stored beside
    // it.
    properties_.setApproved(key, path);
    properties_.setApproved(key + isFileFlag, isFile ? "true" : "false");
}

void GUICommand::selectFileCommand()
{
    const nlohmann::json request = params();
    const bool mustExist = request.value("fileMustExist", false);
    const std::string title = gui::translateTitle(textParam(request, "title"));
    const std::vector<Filter> filters = filtersParam(request);

    const std::string path = encoding::sys_to_utf8(selectFile(mustExist, title, filters, "", "", false, false, site()));
    nlohmann::json answer = pathAnswer(path);
    if (!path.empty()) {
        const std::string key = textParam(request, "propertyKey");
        // The path is remembered before the file is read, so a failed read gives an error but
        // leaves the property set.
        if (!key.empty())
            remember(key, path, true);
        if (request.value("addData", false)) {
            // The default here is base64UrlSafe, while the save command decodes hex by default; a
            // page that sends this data back unchanged must name the format.
            const std::string format = textParam(request, "format", "base64UrlSafe");
            answer["data"] = conv::binary_to_format(filesys::readFile(path, 0, 0), format);
        }
    }
    setResult(answer);
}

void GUICommand::selectFolderCommand()
{
    const nlohmann::json request = params();
    // Read outside the try block, so a key of the wrong JSON type fails the command, whereas a
    // "rootFolder" of the wrong type merely opens the panel without a start folder.
    const std::string key = textParam(request, "propertyKey");
    std::string start;
    try {
        const std::string root = textParam(request, "rootFolder");
        // A folder named by the page wins over the one remembered under the key.
        start = startFolder(root.empty() ? properties_.get(key) : root);
        // The listing itself is dropped; the call is made for the exception it raises when the
        // folder cannot be read.
        filesys::listFolderFiles(start, true, false, false);
    } catch (...) {
        // An initial folder that cannot be read is no error: the panel opens without one.
        start.clear();
    }
    const std::string title = gui::translateTitle(textParam(request, "title"));
    const std::string path = encoding::sys_to_utf8(selectFolder(start, title, site()));
    // Also under the empty key: a later 201 without "propertyKey" and "rootFolder" starts there.
    if (!path.empty())
        remember(key, path, false);
    // The result is the bare path string, not the object with "path" and "encrypted" that the file
    // commands return.
    setResult(path);
}

void GUICommand::showCertificateCommand()
{
    showCertificateInfo(conv::json_to_binary(params(), "x509", "hex", false), site());
    setResult(nlohmann::json::object());
}

void GUICommand::saveFileCommand()
{
    const nlohmann::json request = params();
    const std::string defaultName = textParam(request, "defaultName");
    const std::string title = gui::translateTitle(textParam(request, "title"));
    const std::string rootFolder = startFolder(textParam(request, "rootFolder"));
    const int saveMode = request.value("saveMode", 0);
    // 0 replaces the file and 1 adds to its end. Other numbers are refused before a panel opens.
    if (saveMode != 0 && saveMode != 1)
        throw InvalidParam();
    const bool append = saveMode == 1;
    // Read for its type only: a file that exists is asked about whatever the page says.
    const bool overwritePrompt = request.value("overwritePrompt", true) && !append;
    const std::vector<Filter> filters = filtersParam(request);

    const std::string path = encoding::sys_to_utf8(
        selectFile(false, title, filters, defaultName, rootFolder, overwritePrompt, true, site(), append));
    if (!path.empty()) {
        // Decoded before the file is touched, so an exception here leaves the file as it was.
        const std::vector<std::uint8_t> bytes =
            conv::format_to_binary(textParam(request, "data"), textParam(request, "format", "hex"));
        // Adding refuses hidden paths with a WriteFileError, which reaches the page as code 602.
        if (append)
            gui::appendFile(path, bytes);
        else
            filesys::writeFile(path, bytes);
        // Reached only after the write succeeded, so a failed save leaves the property unchanged.
        const std::string key = textParam(request, "propertyKey");
        if (!key.empty())
            remember(key, path, true);
    }
    setResult(pathAnswer(path));
}
