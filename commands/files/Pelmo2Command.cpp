#include "commands/files/Pelmo2Command.h"

#include "base/archive/ZipArchive.h"
#include "base/errors/CommandErrors.h"
#include "base/fs/FileIOError.h"
#include "base/fs/NoRoom.h"
#include "base/fs/Paths.h"
#include "base/json/Base64.h"
#include "base/json/BinaryFormat.h"
#include "base/l10n/Replace.h"
#include "base/l10n/SignerTexts.h"
#include "base/text/Convert.h"
#include "base/text/Encoding.h"
#include "commands/files/ExchangeFolder.h"
#include "base/text/ShownText.h"
#include "base/system/RefusedFolder.h"
#include "dialogs/window/Panels.h"

#include <algorithm>
#include <cerrno>
#include <set>

std::mutex Pelmo2Command::m_mutex;

namespace
{

constexpr std::uint32_t READ_PROPERTY = 300;
constexpr std::uint32_t SAVE_FILES = 301;
constexpr std::uint32_t READ_FILES = 302;
constexpr std::uint32_t FIND_FILES = 303;
constexpr std::uint32_t DELETE_FILES = 304;
constexpr std::uint32_t READ_PROPERTIES = 305;

constexpr std::uint16_t UNPACK_ERROR = 504;
constexpr std::uint16_t PACK_ERROR = 505;
constexpr std::uint16_t READ_FOLDER_ERROR = 603;
constexpr std::uint16_t READ_FILE_ERROR = 601;
constexpr std::uint16_t WRITE_FILE_ERROR = 602;
constexpr std::uint64_t DEFAULT_MAX_TOTAL_SIZE = 104857600;

std::string utf8Message(const char* key)
{
    return encoding::cp1251_to_utf8(orvex_signer::localization().message(key));
}

std::set<std::string> entriesParam(const nlohmann::json& params)
{
    const auto names = params.value("entries", std::vector<std::string>{});
    return {names.begin(), names.end()};
}

std::uint64_t maxTotalSize(const nlohmann::json& params)
{
    const auto found = params.find("maxTotalSize");
    if (found == params.end() || found->is_null())
        return DEFAULT_MAX_TOTAL_SIZE;
    if (found->is_string())
        return std::stoull(found->get<std::string>(), nullptr, 10);
    if (found->is_number())
        return found->get<std::uint64_t>();
    throw InvalidParam();
}

// The stored folder in the separator style of the proposal.
std::string inStyleOf(std::string folder, const std::string& proposal)
{
    if (proposal.find('/') != std::string::npos)
        std::replace(folder.begin(), folder.end(), '\\', '/');
    else
        std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder;
}

template <typename Error> BasicException fileError(std::uint16_t code, const Error& error)
{
    return BasicException(code, error.what(), error.file());
}

} // namespace

bool isPelmo2Command(json_api::CommandId id)
{
    return id >= READ_PROPERTY && id <= READ_PROPERTIES;
}

Pelmo2Command::Pelmo2Command(json_api::CommandId id, nlohmann::json params, ClientProperties properties)
    : AbstractCommand(id, std::move(params), false), properties_(std::move(properties))
{
}

void Pelmo2Command::execute()
{
    // The lock is gone before an error is stored.
    try {
        run();
    } catch (const BasicException& error) {
        setError(error);
    } catch (const ZipArchive::UnpackError& error) {
        setError(BasicException(UNPACK_ERROR, error.what(), ""));
    } catch (const ZipArchive::PackError& error) {
        setError(BasicException(PACK_ERROR, error.what(), ""));
    } catch (const filesys::ReadFolderError& error) {
        setError(fileError(READ_FOLDER_ERROR, error));
    } catch (const filesys::ReadFileError& error) {
        setError(fileError(READ_FILE_ERROR, error));
    } catch (const filesys::WriteFileError& error) {
        // a full disk is told in the words of the property writes, the entry not written as its data
        setError(filesys::noRoomFor(error.file(), errno)
                     ? BasicException(WRITE_FILE_ERROR, orvex_signer::localization().message("QS-008013"),
                                      error.file())
                     : fileError(WRITE_FILE_ERROR, error));
    } catch (const std::exception& error) {
        setError(BasicException(UnknownError().code(), error.what(), ""));
    } catch (...) {
        setError(UnknownError());
    }
}

void Pelmo2Command::run()
{
    const std::lock_guard lock(m_mutex);
    const nlohmann::json& request = params();
    const auto required = [&](const char* key) { return request.contains(key) ? request.at(key) : nullptr; };
    switch (static_cast<std::uint32_t>(id())) {
    case READ_PROPERTY:
        return setResult(clientProperty(required("propertyKey")));
    case READ_PROPERTIES:
        return setResult(clientProperties(required("propertiesKeys")));
    case SAVE_FILES: {
        askPermission("QS-004001");
        const pelmo2::ExchangeFolder folder(folderPath());
        if (!request.contains("zipArchive"))
            throw InvalidParam();
        // Entries that would land outside the folder are left out; the rest are written.
        const ZipArchive archive(conv::json_to_binary(request, "zipArchive", "base64UrlSafe", false),
                                 ZipArchive::UnsafeEntries::skip);
        folder.save(archive);
        return setResult(nlohmann::json::object());
    }
    case READ_FILES: {
        askPermission("QS-004002");
        const pelmo2::ExchangeFolder folder(folderPath());
        const std::set<std::string> entries = entriesParam(request);
        const ZipArchive archive = folder.read(entries, maxTotalSize(request));
        return setResult(conv::binary_to_base64UrlSafe(archive.pack()));
    }
    case FIND_FILES: {
        askPermission("QS-004003");
        const pelmo2::ExchangeFolder folder(folderPath());
        nlohmann::json found = nlohmann::json::array();
        const auto withFolders = request.find("withFolders");
        for (const pelmo2::FileSize& file : folder.find(withFolders != request.end() && *withFolders == true))
            found.push_back({{"name", file.name}, {"size", std::to_string(file.size)}});
        return setResult(found);
    }
    case DELETE_FILES: {
        askPermission("QS-004004");
        const pelmo2::ExchangeFolder folder(folderPath());
        folder.remove(entriesParam(request));
        return setResult(nlohmann::json::object());
    }
    default:
        throw UnknownCommand();
    }
}

nlohmann::json Pelmo2Command::clientProperty(const nlohmann::json& key) const
{
    if (!key.is_string())
        throw InvalidParam();
    try {
        return properties_.get(key.get<std::string>());
    } catch (const ClientPropertyNotSet&) {
        return nullptr;
    }
}

nlohmann::json Pelmo2Command::clientProperties(const nlohmann::json& keys) const
{
    if (!keys.is_array())
        throw InvalidParam();
    nlohmann::json values = nlohmann::json::array();
    for (const nlohmann::json& key : keys)
        values.push_back(clientProperty(key));
    return values;
}

std::string Pelmo2Command::clientPropertyValue() const
{
    const nlohmann::json& request = params();
    const auto found = request.find("propertyValue");
    if (found == request.end() || found->is_null())
        return {};
    if (!found->is_string())
        throw InvalidParam();
    return found->get<std::string>();
}

std::string Pelmo2Command::propertyKey() const
{
    const nlohmann::json& request = params();
    const auto found = request.find("propertyKey");
    if (found == request.end() || !found->is_string() || found->get<std::string>().empty())
        throw InvalidParam();
    return found->get<std::string>();
}

std::string Pelmo2Command::folderPath() const
{
    // However the folder came to be stored (a granted proposal, a chosen folder, the folder around a
    // chosen file), the places no page may work in stay refused.
    std::string folder = storedFolder();
    if (orvex_signer::isRefusedFolder(folder))
        throw pelmo2::PermissionRefused();
    return folder;
}

std::string Pelmo2Command::storedFolder() const
{
    const std::string key = propertyKey();
    // The folder grants this very site (scheme, host and port), never a sibling's.
    const std::string path = properties_.getOwn(key);
    try {
        if (conv::str_to_bool(properties_.getOwn(key + isFileFlag)))
            return filesys::getFolderPath(path);
    } catch (const ClientPropertyNotSet&) {
    }
    return path;
}

void Pelmo2Command::askPermission(const char* operationKey) const
{
    const std::string proposal = clientPropertyValue();
    if (proposal.empty())
        return;
    std::string stored;
    try {
        stored = storedFolder();
    } catch (const ClientPropertyNotSet&) {
    }
    if (!stored.empty() && inStyleOf(stored, proposal) == proposal)
        return;
    if (orvex_signer::isRefusedFolder(proposal))
        throw pelmo2::PermissionRefused();

    // %2 first: the proposal itself may hold "%2".
    std::string question = utf8Message("QS-004005");
    qs::replaceAllSubstr(&question, "%2", utf8Message(operationKey).c_str());
    qs::replaceAllSubstr(&question, "%1", shown_text::shownText(proposal).c_str());
    if (!questionDialog(utf8Message("QS-004006"), question, properties_.host()))
        throw pelmo2::PermissionRefused();
    const std::string key = propertyKey();
    properties_.setApproved(key, proposal);
    // The folder asked about is the exchange folder from now on, whatever the key named before.
    properties_.setApproved(key + isFileFlag, "false");
}
