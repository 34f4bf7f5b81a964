/*
 * Creates the files behind keys, lists the DF, finds free ids, generates and deletes keys, and
 * rebuilds the key list. A key takes two neighbouring ids, an even k for the key file and k - 1
 * for its password file, and may have a C0 k record. The list is filled from those records and
 * then from the two documents. Creation and listing work in the current DF, which login sets to
 * the application DF.
 */
#include "devices/pelmo2key/Pelmo2Key.h"

#include "base/system/Random.h"
#include "base/text/SecureZero.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/token/TokenGuards.h"
#include "devices/token/TransportFailure.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <set>

namespace
{

// More files than the applet's DF can hold: a card listing more is answering badly.
constexpr std::size_t MAX_FILES = 1024;
// The value under tag 82 in the three creation templates below; key-information files carry 01
// there, so keyFilesIds passes over them.
constexpr std::uint8_t OBJECT_FILE = 0x11;
constexpr std::uint8_t LAST_KEY_ID = 124;

} // namespace

void Pelmo2Key::createPasswordFile(std::uint8_t r)
{
    const std::uint8_t c = securityByte();
    createFile(ByteVector{0x62, 0x21, 0x82, 0x01, 0x11, 0x83, 0x02, 0x00, r,    0x86, 0x07, c,
                          0xFF, r,    c,    c,    r,    0xFF, 0xA5, 0x0F, 0x85, 0x01, 0x00, 0x86,
                          0x01, 0x02, 0x87, 0x01, r,    0x88, 0x01, r,    0x89, 0x01, 0x10});
}

void Pelmo2Key::createKeyFile(std::uint8_t k, std::uint8_t p)
{
    const auto r = static_cast<std::uint8_t>(k - 1);
    // The access bytes name r, the key's own password, and not the PIN.
    createFile(ByteVector{0x62, 0x27, 0x82, 0x01, 0x11, 0x83, 0x02, 0x00, k,    0x86, 0x0A, 0x00, 0xFF, r,
                          r,    0xFF, 0xFF, 0xFF, r,    r,    0xFF, 0xA5, 0x12, 0x85, 0x01, 0x02, 0x86, 0x01,
                          0x08, 0x87, 0x01, k,    0x88, 0x01, k,    0x89, 0x01, 0x01, 0x8E, 0x01, p});
}

void Pelmo2Key::createOpenKeyFile(std::uint8_t f, std::uint8_t p)
{
    ByteVector fcp{0x62, 0x2A, 0x82, 0x01, 0x11, 0x83, 0x02, 0x00, f, 0x86, 0x0A};
    // Ten zero access bytes stand where a key file names its password, so a public key file is
    // tied to no password reference.
    fcp.insert(fcp.end(), 10, 0x00);
    fcp.insert(fcp.end(), {0xA5, 0x15, 0x85, 0x01, 0x21, 0x86, 0x01, 0x08, 0x87, 0x01, f, 0x88,
                           0x01, f,    0x89, 0x01, 0x01, 0x8B, 0x01, 0x00, 0x8E, 0x01, p});
    createFile(fcp);
}

FileMeta Pelmo2Key::getNextFile(bool first)
{
    // The status is checked separately so that "not found", the normal end of the walk, becomes an
    // empty result; other errors still throw.
    const auto response = executeCommand(apdu::Command(0x00, 0xA4, 0x00, first ? 0x04 : 0x06), true);
    try {
        response.check();
    } catch (const apdu::FileNotFound&) {
        return FileMeta();
    }
    return FileMeta(response.getData());
}

void Pelmo2Key::forEachFile(const std::function<void(const FileMeta&)>& visit)
{
    std::set<ByteVector> seen;
    // The card keeps the position, and the file just listed is the current one when visit runs;
    // updateKeysInfoImpl reads its contents on that basis.
    for (FileMeta file = getNextFile(true); !file.empty(); file = getNextFile(false)) {
        if (!seen.insert(file.id()).second || seen.size() > MAX_FILES)
            throw DeviceError(0, {});
        visit(file);
    }
}

std::vector<std::uint8_t> Pelmo2Key::keyFilesIds()
{
    selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
    std::vector<std::uint8_t> ids;
    forEachFile([&ids](const FileMeta& file) {
        const auto id = file.id();
        if (file.type() == OBJECT_FILE && !id.empty()) {
            const std::uint8_t n = id.back();
            // Odd ids are rounded up, so password file 03 and key file 04 both mark key 4 as used;
            // an id may appear twice in the list.
            ids.push_back(static_cast<std::uint8_t>(n + (n & 1)));
        }
    });
    return ids;
}

std::uint8_t Pelmo2Key::getNextKeyId()
{
    const auto used = keyFilesIds();
    for (unsigned k = 2; k <= LAST_KEY_ID; k += 2) {
        if (std::find(used.begin(), used.end(), k) != used.end())
            continue;
        // Creating the password file reserves the id. With files 01, 02 and 03 present, 2 and 4
        // are used, so file 05 is created and 6 returned. If the card refuses, the next id is
        // tried; a transport failure ends the search.
        try {
            createPasswordFile(static_cast<std::uint8_t>(k - 1));
        } catch (...) {
            if (isTransportFailure(std::current_exception()))
                throw;
            continue;
        }
        if (k == LAST_KEY_ID)
            break;
        return static_cast<std::uint8_t>(k);
    }
    throw CardIsFull();
}

std::shared_ptr<TokenKeyRecord> Pelmo2Key::generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                           const AlgorithmId& signAlgorithm,
                                                           std::string_view paramSetOid,
                                                           std::wstring_view password)
{
    if (!isGost34102001(signAlgorithm))
        throw UnsupportedAlgorithm(signAlgorithm.name());
    const auto codes = getGost3410AlgParams();
    const std::uint8_t code = getGost3410AlgParamsId(paramSetOid, codes);
    const std::uint8_t k = getNextKeyId();
    const auto r = static_cast<std::uint8_t>(k - 1);
    activateFile(FileName(0x00, r));
    changePassword(r, password);
    createKeyFile(k, code);
    activateFile(FileName(0x00, k));
    // The new key file is guarded by password r, so that is verified before the generation
    // command.
    verifyPassword(r, password);

    auto seed = qs::getRandomBytes(32);
    ByteVector data(4 + seed.size());
    // The lengths fit a 32-byte seed: 0x20 is 32, and 0x22 adds the two bytes in front of it.
    // Another seed size needs both changed.
    const std::uint8_t prefix[] = {0xA6, 0x22, 0x94, 0x20};
    std::copy(std::begin(prefix), std::end(prefix), data.begin());
    std::copy(seed.begin(), seed.end(), data.begin() + 4);
    qs::secureZero(&seed);
    try {
        executeCommand(apdu::Command(0x00, 0x46, 0x02, 0x00, data), false);
    } catch (...) {
        qs::secureZero(&data);
        throw;
    }
    qs::secureZero(&data);

    setCachedPassword(alias, password);
    return std::make_shared<TokenKeyRecord>(alias, systemId, 0, signAlgorithm, paramSetOid, codes, k,
                                            cryptoType());
}

void Pelmo2Key::deleteKey(const KeyRecord& key)
{
    TokenSession session(this);
    const std::uint8_t k = key.id();
    // The password has to be verified while its file still exists. If the key file's deletion
    // fails later, the file left behind keeps k from being given out again.
    verifyPassword(key, getCachedPassword(key.alias()).view());
    deleteFile(FileName(0x00, static_cast<std::uint8_t>(k - 1)), false);
    deleteCachedPassword(key.alias());
    deleteFile(FileName(0x00, k), false);
    if (selectFile(inApplication(FileName(0xC0, k)).data(), true, select_file::BY_PATH_FROM_MF)) {
        selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
        deleteFile(FileName(0xC0, k), false);
    }
    updateKeysInfoImpl();
}

void Pelmo2Key::updateKeysInfoImpl()
{
    updateKeysInfoImpl(nullptr, nullptr, nullptr);
}

void Pelmo2Key::updateKeysInfoImpl(std::map<std::uint8_t, ByteVector>* records, std::string* firstDocument,
                                   std::string* secondDocument)
{
    clearKeysList();
    if (records != nullptr)
        records->clear();
    forEachFile([this, records](const FileMeta& file) {
        const auto id = file.id();
        if (id.size() != 2 || id[0] != 0xC0)
            return;
        const ByteVector contents = readBinaryData(file.size());
        if (records != nullptr)
            (*records)[id[1]] = contents;
        addKeyToList(id[1], contents, true, true, true);
    });
    try {
        const std::string first = readGlobalKeysInfoFile(KEYS_FILE_NAME, KEYS_COPY_FILE_NAME);
        if (!first.empty())
            addGlobalKeysInfo(first);
        const std::string second = readGlobalKeysInfoFile(KEYS_FILE_2_NAME, KEYS_COPY_FILE_2_NAME);
        if (!second.empty())
            addGlobalKeysInfo(second);
        // Handed out after both reads succeeded. On an exception the caller's strings stay as they
        // were; in rewriteKeysInfo they are then empty, which makes the writer keep what the card
        // holds.
        if (firstDocument != nullptr && secondDocument != nullptr) {
            *firstDocument = first;
            *secondDocument = second;
        }
    } catch (...) {
        // damaged or foreign documents leave their keys out; a vanished card is reported as such
        if (isTransportFailure(std::current_exception()))
            throw;
    }
}

void Pelmo2Key::rewriteKeysInfo()
{
    std::map<std::uint8_t, ByteVector> records;
    std::string first;
    std::string second;
    // The records are all read before the first file is replaced. Each is then recreated with the
    // present access byte, and the list is built again from the result.
    updateKeysInfoImpl(&records, &first, &second);
    writeGlobalKeysInfoFile(first, KEYS_FILE_NAME, KEYS_COPY_FILE_NAME);
    writeGlobalKeysInfoFile(second, KEYS_FILE_2_NAME, KEYS_COPY_FILE_2_NAME);
    for (const auto& [keyId, record] : records)
        writeKeyInfoFile(FileName(0xC0, keyId), record);
    updateKeysInfoImpl();
}
