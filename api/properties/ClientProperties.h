#pragma once

#include "api/properties/PropertyCache.h"
#include "base/errors/BasicException.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A key that a property store does not hold (code 502).
class ClientPropertyNotSet : public BasicException
{
  public:
    ClientPropertyNotSet();
};

// The persistent key=value store of one property file, its keys scoped to a web page's root and host.
// Every read and write goes to the file. Writers of one file exclude each other across processes with
// an advisory lock held from their read to their write, and replace the file atomically (mode 0600).
class ClientProperties
{
  public:
    static constexpr std::size_t MAX_FILE_SIZE = 104857600;
    // The reason in the name of a file kept aside because it could not be deciphered.
    static constexpr char UNDECIPHERABLE_REASON[] = "undecipherable";

    // A store with an owner writes on behalf of that web origin: its writes are held to the origin's
    // limits (PropertyQuota.h) and refused with BasicException 501 beyond them. A store without one
    // writes for the system itself.
    ClientProperties(std::string path, bool encrypted, std::string_view root, std::string_view host,
                     std::optional<std::string> owner = std::nullopt);

    // The value of the key, or a value stored for a sibling, parent or child host of the same scheme
    // (never a path chosen or granted for another site: a key with an "_is_file" flag, or the flag);
    // ClientPropertyNotSet.
    std::string get(std::string_view key) const;
    // The value stored for exactly this root and host, no fallback; ClientPropertyNotSet.
    std::string getOwn(std::string_view key) const;
    // InvalidParam (203) when the prepared key or the value could not be stored as one line.
    void set(std::string_view key, std::string_view value) const;
    // Reads the value stored under the prepared key (nullopt when there is none; no fallback) and,
    // when change gives a value, stores that one, all under one hold of the locks that set takes:
    // no other writer's entry can fall between the read and the write. A file that is there but cannot
    // be read whole or deciphered is left as it is: BasicException 501 ("QS-002002"), as for set.
    using Change = std::function<std::optional<std::string>(const std::optional<std::string>& current)>;
    void update(std::string_view key, const Change& change) const;
    // As set, for what the user approved at a window (a chosen path, a granted folder): held to the limits
    // of one value and one key, never to the space that pages' writes fill.
    void setApproved(std::string_view key, std::string_view value) const;
    // key, then "@" root when the root is not empty, then "@" host when the host is not empty.
    std::string prepareKey(std::string_view key) const;
    // Replaces the file's content with the map (BasicException 501 when too big or not writable,
    // InvalidParam when an entry could not be stored as one line).
    void write(const std::map<std::string, std::string>& entries) const;
    // Copies, once per root and host, the entries of another property file that this one lacks; writes
    // nothing while the other file holds no entries.
    void transfer(std::string_view otherPath, bool otherEncrypted) const;
    // Empties the file (filesys::WriteFileError when it cannot be written).
    void clear() const;
    // Empties the file but for the entries of these keys (prepared as set prepares them), under one hold
    // of the locks from the read to the write: an entry written meanwhile under one of them stays. A file
    // that is there but cannot be read whole is left as it is (BasicException 501, as for set).
    void keepOnly(const std::vector<std::string>& keys) const;

    // InvalidParam (203) unless the key can be stored: no line feed, carriage return, "=" or zero
    // byte, which would end it early or start another entry of the file.
    static void checkKey(std::string_view key);

    const std::string& path() const { return path_; }
    const std::string& root() const { return root_; }
    const std::string& host() const { return host_; }

  private:
    std::mutex& pathMutex() const;
    // update, with the space limits of the store's owner unless the user approved the value
    void updateAs(std::string_view key, const Change& change, bool approved) const;
    // The file's entries; a file left over MAX_SHARED_SIZE by an earlier version is repaired first.
    std::shared_ptr<const std::map<std::string, std::string>> entries() const;
    void repairOversized() const;
    // The file as a writer must see it: BasicException 501 ("QS-002002") when it is there but could not
    // be read whole, so that no write replaces what it could not read. A file read whole that no key of
    // this installation deciphers (another installation's, or damaged on the disk) can never be read
    // again: it is kept aside (keepUndecipherableAside) and the store starts empty. A missing file holds
    // no entries. The caller holds both locks.
    client_prop::Snapshot readForWriting() const;
    // Moves the file aside under its name + "." UNDECIPHERABLE_REASON "-" and the UTC time, and says so
    // in the core library's log; BasicException 501 when it cannot be moved.
    void keepUndecipherableAside(std::size_t size) const;
    // The content enciphered with the keys of the key file, which is made again from them when it went
    // missing (security::keepKeyFile); BasicException 501 when it cannot be. The caller holds both locks.
    std::vector<std::uint8_t> encipher(const std::vector<std::uint8_t>& plain) const;
    // The caller holds both locks; keeps the file's old content aside first when keepOld is given.
    void writeUnlocked(const std::map<std::string, std::string>& entries, const char* keepOld = nullptr) const;
    bool findFallback(const std::map<std::string, std::string>& entries, std::string_view key,
                      std::string* value) const;

    std::string path_;
    bool encrypted_;
    std::string root_;
    std::string host_;
    std::optional<std::string> owner_;

    // One mutex per property file path, created on first use and kept until the process ends.
    static std::map<std::string, std::mutex> m_locks;
    static std::mutex m_locksGuard;
};

namespace client_prop
{
// The entries of a property file; a missing, unreadable, oversized or undecipherable file gives none.
// A line whose key could not have been stored is skipped.
std::map<std::string, std::string> read(std::string_view path, bool encrypted);
} // namespace client_prop

// The suffix of the key under which a granted path records whether it names a file ("true") or a folder.
inline constexpr char isFileFlag[] = "_is_file";
