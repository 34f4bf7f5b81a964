/*
 * Keeps each certificate store as one DER file: a SEQUENCE of entries, each a SEQUENCE with the
 * certificate's bytes and, when known, its key information under a context tag. updateStore holds
 * the keys folder's lock while loadStore decodes the list, the callback edits it in memory and
 * saveStore writes all of it anew. encodeEntry and decodeEntry mirror each other field by field,
 * so a change to one needs the same change in the other.
 */
#include "platform/csp/core/StoreFiles.h"

#include "base/fs/Files.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/KeysFolderLock.h"
#include "platform/csp/core/UserFolder.h"

#include <sys/stat.h>

namespace csp
{

namespace
{

constexpr std::size_t MAX_STORE_FILE = 16 << 20;

// The name becomes a file name as it stands, so it must be one that isKnownStore accepts.
std::string storePath(const std::string& name)
{
    return userSubfolder("stores") + "/" + name;
}

// Low byte first, whatever the machine's byte order: the unit 0x0416 is written as 16 04.
der::Bytes utf16Bytes(const std::u16string& text)
{
    der::Bytes out;
    for (char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

std::u16string utf16Text(der::View bytes)
{
    // An odd length would leave half a unit, and the loop below would read past the end.
    if (bytes.size() % 2 != 0)
        throw CspError(NTE_BAD_DATA);
    std::u16string text;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

der::Bytes encodeEntry(const StoredCertificate& entry)
{
    der::Bytes info;
    if (entry.keyProvInfo) {
        const KeyProvInfo& key = *entry.keyProvInfo;
        info = der::tlv(der::CONTEXT_0, der::sequence({der::octets(utf16Bytes(key.containerName)),
                                                       der::octets(utf16Bytes(key.providerName)),
                                                       der::integer(key.provType), der::integer(key.flags),
                                                       der::integer(key.keySpec)}));
    }
    // Without key information info is empty, and decodeEntry recognises that by reaching the end
    // after the certificate.
    return der::sequence({der::octets(entry.encoded), info});
}

StoredCertificate decodeEntry(der::View content)
{
    der::Reader entry(content);
    StoredCertificate result;
    const der::View encoded = entry.expect(der::OCTET_STRING);
    result.encoded.assign(encoded.begin(), encoded.end());
    if (!entry.atEnd()) {
        der::Reader key(der::Reader(entry.expect(der::CONTEXT_0)).expect(der::SEQUENCE));
        KeyProvInfo info;
        info.containerName = utf16Text(key.expect(der::OCTET_STRING));
        info.providerName = utf16Text(key.expect(der::OCTET_STRING));
        info.provType = static_cast<DWORD>(key.integer());
        info.flags = static_cast<DWORD>(key.integer());
        info.keySpec = static_cast<DWORD>(key.integer());
        result.keyProvInfo = info;
    }
    return result;
}

void saveStore(const std::string& name, const std::vector<StoredCertificate>& certificates)
{
    der::Bytes content;
    for (const StoredCertificate& entry : certificates) {
        const der::Bytes encoded = encodeEntry(entry);
        content.insert(content.end(), encoded.begin(), encoded.end());
    }
    // loadStore takes no lock, so it counts on this write replacing the file as a whole.
    try {
        filesys::writePrivateFileAtomically(storePath(name), der::tlv(der::SEQUENCE, content));
    } catch (const std::exception&) {
        throw CspError(NTE_FAIL);
    }
}

} // namespace

bool isKnownStore(const std::string& name)
{
    return name == "MY" || name == "ROOT";
}

std::vector<StoredCertificate> loadStore(const std::string& name)
{
    const std::string path = storePath(name);
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    der::Bytes bytes;
    try {
        bytes = filesys::readFile(path, 0, MAX_STORE_FILE);
    } catch (const std::exception&) {
        throw CspError(NTE_FAIL);
    }
    std::vector<StoredCertificate> result;
    der::Reader outer(bytes);
    der::Reader list(outer.expect(der::SEQUENCE));
    while (!list.atEnd())
        result.push_back(decodeEntry(list.expect(der::SEQUENCE)));
    return result;
}

std::vector<StoredCertificate> updateStore(const std::string& name,
                                           const std::function<void(std::vector<StoredCertificate>&)>& change)
{
    // Declared first, the lock is destroyed last, whether the function returns or change throws.
    const KeysFolderLock lock;
    std::vector<StoredCertificate> certificates = loadStore(name);
    change(certificates);
    saveStore(name, certificates);
    return certificates;
}

} // namespace csp
