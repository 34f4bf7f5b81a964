#include "api/properties/ClientProperties.h"

#include "api/properties/PropertyCache.h"
#include "api/properties/PropertyFile.h"
#include "api/properties/PropertyQuota.h"
#include "api/security/Security.h"
#include "base/errors/CommandErrors.h"
#include "base/fs/Aside.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/LogLine.h"
#include "base/fs/NoRoom.h"
#include "base/fs/TemporaryFiles.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/SecureZero.h"
#include "base/text/Strings.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>

namespace
{

std::string lowerTrimmed(std::string_view text)
{
    std::string result = qs::trim(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    return result;
}

// A store's host is the page's origin text: the scheme, "://", then the host name and port.
struct Origin {
    std::string_view scheme;
    std::string_view authority;
};

Origin splitOrigin(std::string_view host)
{
    const auto separator = host.find("://");
    if (separator == std::string_view::npos)
        return {{}, host};
    return {host.substr(0, separator), host.substr(separator + 3)};
}

// The text after the first "." of a host, or nothing when it has none.
std::optional<std::string_view> tail(std::string_view authority)
{
    const auto dot = authority.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    return authority.substr(dot + 1);
}

// A tail that still names a domain of its own: two labels at least ("bank.example", not "example").
std::optional<std::string_view> domainTail(std::string_view authority)
{
    const auto rest = tail(authority);
    if (!rest || rest->find('.') == std::string_view::npos)
        return std::nullopt;
    return rest;
}

// Addresses are no name hierarchy: "10.0.0.1" and "11.0.0.1" share no owner.
bool isAddress(std::string_view authority)
{
    return authority.starts_with('[') || authority.find_first_not_of("0123456789.:") == std::string_view::npos;
}

// A stored host whose values a store of the given host may read: the word "host"; or, for the same
// scheme, a sibling (same text after the first dot), the host one level up or one level down, where
// the shared text is itself a domain of two labels or more.
bool relatedHost(std::string_view stored, std::string_view host)
{
    if (stored == "host")
        return true;
    const Origin a = splitOrigin(stored);
    const Origin b = splitOrigin(host);
    if (a.scheme != b.scheme || isAddress(a.authority) || isAddress(b.authority))
        return false;
    const auto tailA = domainTail(a.authority);
    const auto tailB = domainTail(b.authority);
    return (tailA && tailA == tailB) || (tailB && a.authority == *tailB) ||
           (b.authority.find('.') != std::string_view::npos && tail(a.authority) == b.authority);
}

BasicException propertyError(const char* key)
{
    return BasicException(501, orvex_signer::localization().message(key), "");
}

// A write of the property file that failed: on a full disk the user is told that the disk is full.
BasicException writeError(const std::string& path)
{
    return propertyError(filesys::noRoomFor(path, errno) ? "QS-008013" : "QS-002002");
}

// A value ends at its line feed, and a zero byte ends the text that is read back.
void checkValue(std::string_view value)
{
    if (value.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
        throw InvalidParam();
}

void checkEntry(std::string_view key, std::string_view value)
{
    ClientProperties::checkKey(key);
    checkValue(value);
}

// A path the user chose or granted for one site (a key with its "_is_file" flag, and the flag itself)
// is that site's alone: it opens files and folders, so no other site reads it through the fallback.
bool isGrant(const std::map<std::string, std::string>& entries, const std::vector<std::string>& parts)
{
    const std::string_view key = parts[0];
    if (key.ends_with(isFileFlag))
        return true;
    std::string flag = std::string(key) + isFileFlag;
    for (std::size_t part = 1; part < parts.size(); ++part)
        flag += "@" + parts[part];
    return entries.count(flag) != 0;
}

} // namespace

ClientPropertyNotSet::ClientPropertyNotSet()
    : BasicException(502, orvex_signer::localization().message("QS-002003"), "")
{
}

std::map<std::string, std::mutex> ClientProperties::m_locks;
std::mutex ClientProperties::m_locksGuard;

ClientProperties::ClientProperties(std::string path, bool encrypted, std::string_view root, std::string_view host,
                                   std::optional<std::string> owner)
    : path_(std::move(path)), encrypted_(encrypted), root_(lowerTrimmed(root)), host_(lowerTrimmed(host))
{
    if (owner)
        owner_ = lowerTrimmed(*owner);
}

void ClientProperties::checkKey(std::string_view key)
{
    if (!client_prop::isStorableKey(key))
        throw InvalidParam();
}

std::mutex& ClientProperties::pathMutex() const
{
    std::lock_guard guard(m_locksGuard);
    return m_locks[path_];
}

std::string ClientProperties::prepareKey(std::string_view key) const
{
    std::string prepared(key);
    if (!root_.empty())
        prepared += "@" + root_;
    if (!host_.empty())
        prepared += "@" + host_;
    return prepared;
}

bool ClientProperties::findFallback(const std::map<std::string, std::string>& entries, std::string_view key,
                                    std::string* value) const
{
    const std::size_t expectedParts = 1 + (root_.empty() ? 0 : 1) + (host_.empty() ? 0 : 1);
    for (const auto& [storedKey, storedValue] : entries) {
        const std::vector<std::string> parts = qs::splitVector(storedKey, '@', false, false);
        if (parts.size() != expectedParts || parts[0] != key)
            continue;
        if (!root_.empty() && parts[1] != root_)
            continue;
        if (!host_.empty() && !relatedHost(parts.back(), host_))
            continue;
        if (isGrant(entries, parts))
            continue;
        *value = storedValue;
        return true;
    }
    return false;
}

std::shared_ptr<const std::map<std::string, std::string>> ClientProperties::entries() const
{
    client_prop::Snapshot snapshot = client_prop::load(path_, encrypted_);
    if (snapshot.fileSize <= client_prop::MAX_SHARED_SIZE)
        return snapshot.entries;
    repairOversized();
    return client_prop::load(path_, encrypted_).entries;
}

client_prop::Snapshot ClientProperties::readForWriting() const
{
    client_prop::Snapshot snapshot = client_prop::load(path_, encrypted_);
    if (snapshot.undecipherable) {
        keepUndecipherableAside(snapshot.fileSize);
        return client_prop::Snapshot{std::make_shared<const client_prop::Entries>()};
    }
    if (!snapshot.complete)
        throw propertyError("QS-002002"); // what could not be read would be lost by the write
    return snapshot;
}

void ClientProperties::keepUndecipherableAside(std::size_t size) const
{
    std::string aside;
    try {
        aside = filesys::keepAside(path_, UNDECIPHERABLE_REASON);
    } catch (const filesys::WriteFileError&) {
        throw writeError(path_);
    }
    if (::unlink(path_.c_str()) != 0 || !filesys::flushFolderOf(path_))
        throw writeError(path_); // the copy aside stays; the next write tries again
    filesys::appendLogLine(orvex_signer::installPath() + "/logs/core.log", "error", "client_prop",
                           "the property file \"" + path_ + "\" (" + std::to_string(size) +
                               " bytes) could not be deciphered with this installation's keys; it was kept as \"" +
                               aside + "\" and the properties start empty");
}

void ClientProperties::repairOversized() const
{
    // Tried once per size of the file: one that holds nothing to drop is not looked at again.
    static std::mutex triedGuard;
    static std::map<std::string, std::size_t> tried;
    std::lock_guard inProcess(pathMutex());
    client_prop::FileLock acrossProcesses(path_);
    if (!acrossProcesses.held())
        return;
    const client_prop::Snapshot snapshot = client_prop::load(path_, encrypted_);
    if (!snapshot.complete)
        return;
    {
        std::lock_guard guard(triedGuard);
        auto& size = tried[path_];
        if (size == snapshot.fileSize)
            return;
        size = snapshot.fileSize;
    }
    auto entries = *snapshot.entries;
    if (!client_prop::pruneOversized(entries))
        return;
    try {
        writeUnlocked(entries, "oversized");
    } catch (const std::exception&) {
        // left as it is: still read, and pages' writes that would grow it are refused
    }
}

std::string ClientProperties::get(std::string_view key) const
{
    const auto all = entries();
    const auto found = all->find(prepareKey(key));
    if (found != all->end())
        return found->second;
    std::string value;
    if (findFallback(*all, key, &value))
        return value;
    throw ClientPropertyNotSet();
}

std::string ClientProperties::getOwn(std::string_view key) const
{
    const auto all = entries();
    const auto found = all->find(prepareKey(key));
    if (found == all->end())
        throw ClientPropertyNotSet();
    return found->second;
}

void ClientProperties::set(std::string_view key, std::string_view value) const
{
    update(key, [value](const std::optional<std::string>&) { return std::string(value); });
}

void ClientProperties::update(std::string_view key, const Change& change) const
{
    updateAs(key, change, false);
}

void ClientProperties::setApproved(std::string_view key, std::string_view value) const
{
    updateAs(key, [value](const std::optional<std::string>&) { return std::string(value); }, true);
}

void ClientProperties::updateAs(std::string_view key, const Change& change, bool approved) const
{
    std::lock_guard inProcess(pathMutex());
    client_prop::FileLock acrossProcesses(path_);
    if (!acrossProcesses.held())
        throw writeError(path_);
    const client_prop::Snapshot snapshot = readForWriting();
    const auto& before = *snapshot.entries;
    const std::string stored = prepareKey(key);
    if (owner_ && stored == client_prop::OWNERS_KEY)
        throw InvalidParam(); // a page without origin and root would write the list that charges it
    const auto found = before.find(stored);
    auto changed = change(found == before.end() ? std::nullopt : std::optional<std::string>(found->second));
    if (!changed)
        return;
    auto entries = before;
    const bool oversized = snapshot.fileSize > client_prop::MAX_SHARED_SIZE && client_prop::pruneOversized(entries);
    entries[stored] = std::move(*changed);
    if (owner_) {
        client_prop::recordOwner(entries, *owner_, stored);
        if (approved)
            client_prop::checkApprovedWrite(entries, stored);
        else
            client_prop::checkPageWrite(before, entries, *owner_, stored);
    }
    writeUnlocked(entries, oversized ? "oversized" : nullptr);
}

void ClientProperties::write(const std::map<std::string, std::string>& entries) const
{
    std::lock_guard inProcess(pathMutex());
    client_prop::FileLock acrossProcesses(path_);
    if (!acrossProcesses.held())
        throw writeError(path_);
    writeUnlocked(entries);
}

std::vector<std::uint8_t> ClientProperties::encipher(const std::vector<std::uint8_t>& plain) const
{
    security::InstallationKeys keys{};
    bool kept = false;
    std::vector<std::uint8_t> cipher;
    try {
        keys = security::installationKeys();
        cipher = security::encryptByUser(plain, keys);
        // A key file deleted while this process runs would leave the file unreadable at the next start.
        kept = security::keepKeyFile(keys);
    } catch (const std::exception&) {
    }
    qs::secureZero(&keys, sizeof keys);
    if (!kept)
        throw writeError(path_);
    return cipher;
}

void ClientProperties::writeUnlocked(const std::map<std::string, std::string>& entries, const char* keepOld) const
{
    std::string text;
    for (const auto& [key, value] : entries) {
        // every writer's entries, the page's root and host in the stored keys included
        checkEntry(key, value);
        text.append(key).append("=").append(value).append("\n");
        if (text.size() > MAX_FILE_SIZE)
            throw propertyError("QS-002001");
    }
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (encrypted_)
        bytes = encipher(bytes);
    if (keepOld != nullptr)
        filesys::keepAside(path_, keepOld); // nothing is lost: the whole old file stays beside it
    if (!client_prop::replaceFile(path_, bytes))
        throw writeError(path_);
    client_prop::remember(path_, encrypted_, bytes, entries);
}

void ClientProperties::transfer(std::string_view otherPath, bool otherEncrypted) const
{
    const std::string marker = "transfer" + std::string(otherPath);
    try {
        get(marker);
        return; // done before for this root and host
    } catch (const ClientPropertyNotSet&) {
    }
    const auto other = client_prop::read(otherPath, otherEncrypted);
    if (other.empty())
        return; // nothing to copy: no marker is stored, so opening a session writes nothing
    std::lock_guard inProcess(pathMutex());
    client_prop::FileLock acrossProcesses(path_);
    if (!acrossProcesses.held())
        throw writeError(path_);
    auto entries = *readForWriting().entries;
    entries[prepareKey(marker)] = "true";
    for (const auto& [key, value] : other)
        entries.emplace(key, value); // never overwrites
    writeUnlocked(entries);
}

void ClientProperties::clear() const
{
    std::lock_guard inProcess(pathMutex());
    client_prop::FileLock acrossProcesses(path_);
    if (!acrossProcesses.held() || !client_prop::replaceFile(path_, {}))
        throw filesys::WriteFileError(path_);
    client_prop::remember(path_, encrypted_, {}, {});
}

void ClientProperties::keepOnly(const std::vector<std::string>& keys) const
{
    std::lock_guard inProcess(pathMutex());
    client_prop::FileLock acrossProcesses(path_);
    if (!acrossProcesses.held())
        throw writeError(path_);
    const client_prop::Snapshot snapshot = readForWriting();
    std::map<std::string, std::string> kept;
    for (const auto& key : keys)
        if (const auto found = snapshot.entries->find(prepareKey(key)); found != snapshot.entries->end())
            kept.insert(*found);
    writeUnlocked(kept);
}

namespace client_prop
{

std::map<std::string, std::string> read(std::string_view path, bool encrypted)
{
    return *load(path, encrypted).entries;
}

} // namespace client_prop
