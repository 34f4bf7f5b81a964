/*
 * Manages the token's files: key objects, their passwords and the key-information records.
 * Generation takes the lowest free id from the public-key directory, creates the password, private
 * and public objects under that id, and only then asks the token for the pair. The record that
 * makes a key visible in the list is written separately by writeKeyInfoFile and read back by
 * updateKeysInfoImpl. Many steps act on whatever file is currently selected, so the order of
 * selects, creates and reads matters.
 */
#include "devices/rutoken/RuToken.h"

#include "devices/token/FileWalk.h"
#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <stdexcept>

namespace
{

// Ids start above 2, which is the user PIN, and end at 31, leaving room for 29 keys.
constexpr unsigned FIRST_KEY_ID = 3;
constexpr unsigned LAST_KEY_ID = 31;
constexpr std::uint8_t KEY_INFO_PREFIX = 0xC0;
constexpr std::int16_t FCP_ANSWER = 0x30;
constexpr std::int16_t KEY_ANSWER = 0x40;

const ByteVector PRIVATE_KEYS{0x10, 0x00, 0x10, 0x00, 0x60, 0x01};
const ByteVector PUBLIC_KEYS{0x10, 0x00, 0x10, 0x00, 0x60, 0x02};
const ByteVector PASSWORDS{0x10, 0x00, 0x10, 0x00, 0x60, 0x05};
const ByteVector MASTER_FILE{0x3F, 0x00};

// The security attributes (tag 86) every key object shares: a fixed head, then the key id in the
// places where the token names the object's owner.
ByteVector keyObject(std::uint8_t size, std::uint8_t k, std::uint8_t first, std::uint8_t kind, std::uint8_t n)
{
    // The template length 0x25 is 37 bytes: three fields of 4, the 17 of tag 86 and the 8 of tag
    // 85. A field added or removed must change that length as well. Tag 83 names the object 00 k,
    // and tag 85 carries the kind and the parameter-set code.
    return {0x62, 0x25, 0x80, 0x02, 0x00,  size, 0x82, 0x02, 0x10, 0x00, 0x83, 0x02, 0x00,
            k,    0x86, 0x0F, 0x5F, first, 0x07, 0x07, 0x07, 0x07, 0x00, 0x07, k,    k,
            k,    k,    k,    0x00, k,     0x85, 0x06, kind, n,    0x00, 0xAA, 0x00, 0x00};
}

} // namespace

void RuToken::createPasswordFile(std::uint8_t k)
{
    // Laid out like a key object, but the places for an owner's id stay zero.
    createFile(ByteVector{0x62, 0x25, 0x80, 0x02, 0x00, 0x20, 0x82, 0x02, 0x10, 0x00, 0x83, 0x02, 0x00,
                          k,    0x86, 0x0F, 0x5F, 0xFF, 0x03, 0x03, 0x03, 0x03, 0x00, 0x03, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x85, 0x06, 0x21, 0x06, 0x01, 0xAA, 0x00, 0x00});
}

void RuToken::createPrivateKeyFile(std::uint8_t k, std::uint8_t n)
{
    // The size is 32 bytes, against 64 for the public key, which holds two 32-byte halves. The
    // 0xFF stands where the public object has 0x07, so the two differ in their security
    // attributes.
    createFile(keyObject(0x20, k, 0xFF, 0x03, n));
}

void RuToken::createOpenKeyFile(std::uint8_t k, std::uint8_t n)
{
    createFile(keyObject(0x40, k, 0x07, 0x13, n));
}

void RuToken::createDfFile()
{
    // There is no tag 85 here, so the length is 0x1D, or 29 bytes. Tag 83 gives the id D0 01.
    createFile(ByteVector{0x62, 0x1D, 0x80, 0x02, 0x00, 0x00, 0x82, 0x02, 0x38, 0x00, 0x83,
                          0x02, 0xD0, 0x01, 0x86, 0x0F, 0x5B, 0x03, 0xFF, 0x00, 0x03, 0x03,
                          0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

void RuToken::createKeyInfoFile(const FileName& file, std::uint16_t size)
{
    const ByteVector id = file.data();
    if (id.size() != 2)
        throw std::invalid_argument("a key-information file is named by two bytes");
    // The size is stored with the high byte first: 300 bytes become 01 2C. It is fixed at
    // creation, which is why a record is recreated when it is rewritten.
    createFile(ByteVector{0x62,
                          0x1D,
                          0x80,
                          0x02,
                          static_cast<std::uint8_t>(size >> 8),
                          static_cast<std::uint8_t>(size),
                          0x82,
                          0x02,
                          0x01,
                          0x00,
                          0x83,
                          0x02,
                          id[0],
                          id[1],
                          0x86,
                          0x0F,
                          0x5B,
                          0x03,
                          0x03,
                          0x00,
                          0x03,
                          0x03,
                          0x00,
                          0x03,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x00});
}

FileMeta RuToken::getNextFile(bool first, const ByteVector& fileId)
{
    // The first request carries no file id; each later one passes the previous file's id to ask
    // for the one after it.
    const apdu::Command command = first ? apdu::Command(0x00, 0xA4, 0x00, 0x04, FCP_ANSWER)
                                        : apdu::Command(0x00, 0xA4, 0x00, 0x02, fileId, FCP_ANSWER);
    return file_walk::nextFileMeta(executeCommand(command, true));
}

void RuToken::forEachFile(const std::function<void(const FileMeta&)>& visit)
{
    file_walk::walkFiles(
        [this](bool first, const FileMeta& previous) {
            return getNextFile(first, first ? ByteVector{} : previous.id());
        },
        [&visit](const FileMeta& file) {
            // Visitors index id()[0] and id()[1] without a check of their own, so a shorter id
            // must be stopped here.
            if (file.id().size() < 2)
                throw DeviceError(0, {});
            visit(file);
        });
}

std::vector<std::uint8_t> RuToken::keyFilesIds()
{
    selectFile(PUBLIC_KEYS, false, select_file::BY_PATH_FROM_MF);
    std::vector<std::uint8_t> ids;
    // Objects are named 00 k, so the second byte of the file id is the key id.
    forEachFile([&ids](const FileMeta& file) { ids.push_back(file.id()[1]); });
    return ids;
}

std::uint8_t RuToken::getNextKeyId()
{
    auto ids = keyFilesIds();
    // The search for the first gap needs ascending order. With 3, 4 and 6 in use, next moves from
    // 3 to 5 and stops at 6, so 5 is returned. Ids below 3 and repeats change nothing, and an
    // empty directory gives 3.
    std::sort(ids.begin(), ids.end());
    unsigned next = FIRST_KEY_ID;
    for (const auto id : ids) {
        if (id > next)
            break;
        if (id == next)
            ++next;
    }
    // With 3 to 31 all taken, next ends at 32.
    if (next > LAST_KEY_ID)
        throw CardIsFull();
    return static_cast<std::uint8_t>(next);
}

void RuToken::generateKeyPairImpl(std::uint8_t k, const AlgorithmId&, std::string_view paramSetOid)
{
    createPasswordFile(k);
    const std::uint8_t n = getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams());
    createPrivateKeyFile(k, n);
    createOpenKeyFile(k, n);
    // The token fills existing objects, so all three are created before this command.
    executeCommand(apdu::Command(0x00, 0x46, 0x80, k, KEY_ANSWER), false);
}

std::shared_ptr<TokenKeyRecord> RuToken::generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                         const AlgorithmId& signAlgorithm,
                                                         std::string_view paramSetOid,
                                                         std::wstring_view password)
{
    const std::uint8_t k = getNextKeyId();
    generateKeyPairImpl(k, signAlgorithm, paramSetOid);
    // The new password is set, then verified so that the key can be used at once, and cached only
    // after the token has accepted it.
    changePassword(k, password);
    verifyPassword(k, password);
    setCachedPassword(alias, password);
    return std::make_shared<TokenKeyRecord>(alias, systemId, 0, signAlgorithm, paramSetOid,
                                            getGost3410AlgParams(), k, cryptoType());
}

void RuToken::updateKeysInfoImpl()
{
    clearKeysList();
    selectFile(DF_FILE_NAME.data(), true, select_file::BY_PATH_FROM_MF);
    forEachFile([this](const FileMeta& file) {
        const ByteVector id = file.id();
        // Other files in the directory are skipped. The walk has just selected this file, so
        // readBinaryData needs no select of its own, and id[1] is the key id.
        if (id[0] == KEY_INFO_PREFIX)
            addKeyToList(id[1], readBinaryData(file.size()), true, true, true);
    });
}

void RuToken::writeKeyInfoFile(const FileName& file, const ByteVector& data)
{
    // The file header has two bytes for the size, so a larger value would be cut short.
    if (data.size() > 0xFFFF)
        throw std::invalid_argument("Размер данных для записи не должен превышать 65535 байт");
    if (!selectFile(DF_FILE_NAME.data(), true, select_file::BY_PATH_FROM_MF)) {
        // The master file is made current first, so that the new directory is created directly
        // under it.
        selectFile(MASTER_FILE, false, select_file::BY_FILE_ID);
        createDfFile();
    }
    // An old record is removed and not overwritten, since its size may differ from the new data.
    if (selectFile(FileName(DF_FILE_NAME, file).data(), true, select_file::BY_PATH_FROM_MF))
        deleteFile(file, false);
    createKeyInfoFile(file, static_cast<std::uint16_t>(data.size()));
    // Nothing is selected in between, so this writes to the file just created, which must still be
    // current.
    writeBinaryData(data);
}

void RuToken::deleteKeyImpl(std::uint8_t k)
{
    const FileName object(0x00, k);
    selectFile(PUBLIC_KEYS, false, select_file::BY_PATH_FROM_MF);
    deleteFile(object, false);
    selectFile(PRIVATE_KEYS, false, select_file::BY_PATH_FROM_MF);
    deleteFile(object, false);
    const FileName keyInfo(KEY_INFO_PREFIX, k);
    // The record may be absent, as for a key generated but never described, so a failed select is
    // accepted here; the key objects get no such tolerance.
    if (selectFile(FileName(DF_FILE_NAME, keyInfo).data(), true, select_file::BY_PATH_FROM_MF))
        deleteFile(keyInfo, false);
    // The password object goes last, so the key objects are not left behind without the password
    // that guards them.
    selectFile(PASSWORDS, false, select_file::BY_PATH_FROM_MF);
    deleteFile(object, false);
}

void RuToken::deleteKey(const KeyRecord& key)
{
    TokenSession session(this);
    // The key's own password is presented before its objects are deleted, and the list is then
    // reread within the same session.
    verifyPassword(key.id(), getCachedPassword(key.alias()).view());
    deleteKeyImpl(key.id());
    updateKeysInfoImpl();
}
