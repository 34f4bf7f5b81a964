/*
 * Keeps each container in a file of its own in the user's "keys" folder. findContainer decodes and
 * scans them all, while readContainer goes straight to one file through the hash of its unique
 * name. Adding, updating and removing take KeysFolderLock before they look, so what they found
 * still holds when they write; plain reads take no lock. saveContainer takes none itself and
 * relies on its callers holding it.
 */
#include "platform/csp/core/ContainerFiles.h"

#include "base/fs/Files.h"
#include "base/text/Hex.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/KeysFolderLock.h"
#include "platform/csp/core/UserFolder.h"

#include <openssl/sha.h>

#include <algorithm>

namespace csp
{

namespace
{

constexpr std::size_t MAX_CONTAINER_FILE = 1 << 20;
const std::string SUFFIX = ".key";

std::string fileName(const std::string& uniqueName)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(uniqueName.data()), uniqueName.size(), digest);
    // The 32 digest bytes become 64 hexadecimal digits, so a file name has 68 characters with the
    // suffix, however long the unique name is.
    return conv::bytes_to_hex(std::span<const std::uint8_t>(digest, sizeof digest)) + SUFFIX;
}

bool matches(const ContainerRecord& record, const ContainerName& name)
{
    switch (name.form) {
    case ContainerName::Form::Unique:
        return record.uniqueName == name.name;
    case ContainerName::Form::FullyQualified:
        return record.reader == name.reader && record.name == name.name;
    // The reader is ignored here, even the one parseContainerName fills in. When two readers have
    // the name, findContainer returns the first in the order of listContainers.
    case ContainerName::Form::Plain:
        return record.name == name.name;
    }
    return false;
}

void saveContainer(const ContainerRecord& record)
{
    // Callers get a CspError in either case: one thrown below keeps its code, and any other
    // standard exception becomes NTE_FAIL.
    try {
        filesys::writePrivateFileAtomically(containerFilePath(record.uniqueName), encodeContainer(record));
    } catch (const CspError&) {
        throw;
    } catch (const std::exception&) {
        throw CspError(NTE_FAIL);
    }
}

} // namespace

std::string containerFilePath(const std::string& uniqueName)
{
    return userSubfolder("keys") + "/" + fileName(uniqueName);
}

std::vector<ContainerRecord> listContainers()
{
    std::vector<ContainerRecord> records;
    for (const auto& [file, bytes] : filesys::readFiles(userSubfolder("keys"), 1, MAX_CONTAINER_FILE)) {
        try {
            ContainerRecord record = decodeContainer(bytes);
            // A file counts only under the name its own unique name hashes to. A copy under
            // another name is skipped, so a container is not listed twice and containerFilePath
            // leads back to the file it was read from.
            if (fileName(record.uniqueName) == file)
                records.push_back(std::move(record));
        } catch (const CspError&) {
        }
    }
    std::sort(records.begin(), records.end(), [](const ContainerRecord& a, const ContainerRecord& b) {
        return a.fullyQualifiedName() < b.fullyQualifiedName();
    });
    return records;
}

std::optional<ContainerRecord> findContainer(const ContainerName& name)
{
    // The list is a temporary that lives until the loop ends, so the hit can be moved out instead
    // of copied.
    for (ContainerRecord& record : listContainers())
        if (matches(record, name))
            return std::move(record);
    return std::nullopt;
}

std::optional<ContainerRecord> readContainer(const std::string& uniqueName)
{
    try {
        ContainerRecord record = decodeContainer(filesys::readFile(containerFilePath(uniqueName), 1, MAX_CONTAINER_FILE));
        if (record.uniqueName == uniqueName)
            return record;
    } catch (const CspError& error) {
        // NTE_BAD_DATA is what decodeContainer throws for a damaged file, which counts as no
        // container; other codes are passed on to the caller.
        if (error.code() != NTE_BAD_DATA)
            throw;
    } catch (const std::exception&) {
        // gone, or not readable as a whole
    }
    return std::nullopt;
}

bool holdsSameKey(const ContainerRecord& a, const ContainerRecord& b)
{
    // Salt, sealed key, MAC and certificate are left out, so a copy read before the key was sealed
    // anew or a certificate attached still counts as the same.
    return a.uniqueName == b.uniqueName && a.keySpec == b.keySpec && a.publicKey.algorithm == b.publicKey.algorithm &&
           a.publicKey.paramSet == b.publicKey.paramSet && a.publicKey.point == b.publicKey.point;
}

ContainerRecord newContainerRecord(const ContainerName& name)
{
    if (name.form == ContainerName::Form::Unique)
        throw CspError(NTE_BAD_KEYSET_PARAM);
    ContainerRecord record;
    record.uniqueName = newUniqueName();
    record.reader = name.reader;
    record.name = name.name;
    return record;
}

void addContainer(const ContainerRecord& record)
{
    const KeysFolderLock lock;
    // Only the pair of reader and name must be free; the same plain name under another reader is
    // no conflict.
    if (findContainer({ContainerName::Form::FullyQualified, record.reader, record.name}))
        throw CspError(NTE_EXISTS);
    saveContainer(record);
}

ContainerRecord updateContainer(const std::string& uniqueName, const std::function<void(ContainerRecord&)>& change)
{
    const KeysFolderLock lock;
    std::optional<ContainerRecord> current = readContainer(uniqueName);
    if (!current)
        throw CspError(NTE_BAD_KEYSET);
    // The callback must leave uniqueName alone: the path is derived from it, so a changed one
    // would be written to a second file while the old file stayed.
    change(*current);
    saveContainer(*current);
    return std::move(*current);
}

void removeContainer(const ContainerName& name)
{
    const KeysFolderLock lock;
    // Whatever form the name has, the record is needed first, because the path depends on the
    // unique name alone.
    const std::optional<ContainerRecord> record = findContainer(name);
    if (!record)
        throw CspError(NTE_BAD_KEYSET);
    if (!filesys::removeFile(containerFilePath(record->uniqueName)))
        throw CspError(NTE_FAIL);
}

} // namespace csp
