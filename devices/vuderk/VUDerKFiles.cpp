/*
 * Manages the key slots of the token and the files that describe them. A new key takes the first
 * free slot k, and that number ties everything together: its password is at reference k - 1, its
 * information record in file C0 k and its certificate in file C1 k. Records are replaced by
 * deleting and recreating the file, and lists are rebuilt by walking the application DF. The file
 * helpers change the current selection, so the order of the calls matters.
 */
#include "devices/vuderk/VUDerK.h"

#include "base/text/SecureZero.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/token/FileWalk.h"
#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/ProviderErrors.h"

#include <stdexcept>

namespace
{

constexpr unsigned FIRST_SLOT = 6;
constexpr unsigned LAST_SLOT = 118;
constexpr std::uint8_t FREE_PASSWORD = 0x00;
constexpr std::uint8_t FREE_SLOT = 0x1F;
constexpr std::uint8_t KEY_INFO_PREFIX = 0xC0;
constexpr std::uint8_t CERTIFICATE_PREFIX = 0xC1;
constexpr std::uint8_t PARAMS_BASE = 0x50;

FileName inApplication(const FileName& file)
{
    // Gives the full path from the master file: C0 06 becomes D0 01 C0 06.
    return FileName(DF_FILE_NAME, file);
}

// Whether the initial password opens the slot whose password lies at reference: a refused or blocked
// password means the slot is taken.
bool initialPasswordOpens(VUDerK& token, std::uint8_t reference)
{
    auto initial = deviceconstants::vuderInitialKeyPassword();
    try {
        token.verifyPasswordHash(reference, initial);
    } catch (const InvalidPassword&) {
        qs::secureZero(&initial);
        return false;
    } catch (const KeyBlocked&) {
        qs::secureZero(&initial);
        return false;
    } catch (...) {
        // Other failures, such as a lost connection, are passed on, so they aren't mistaken for a
        // taken slot.
        qs::secureZero(&initial);
        throw;
    }
    qs::secureZero(&initial);
    return true;
}

} // namespace

// Slots are the even numbers from 6 to 118, each with two table bytes: k - 1 for the password and
// k for the key. With table[5] = 00 the initial password is tried at reference 5; if it opens and
// table[6] = 1F, slot 6 is returned. On return that password has just been verified.
std::uint8_t VUDerK::getNextKeyId()
{
    const ByteVector table = executeCommand(apdu::Command(0x80, 0x78, 0x00, 0x00), false).getData();
    // The scan runs one slot past the last usable one, as the token's table does.
    for (unsigned k = FIRST_SLOT; k <= LAST_SLOT + 2; k += 2) {
        // Slots past a short table are not tried: each refused VERIFY would spend a try of a taken slot.
        if (k - 1 >= table.size() || table[k - 1] != FREE_PASSWORD)
            continue;
        if (!initialPasswordOpens(*this, static_cast<std::uint8_t>(k - 1)))
            continue;
        // An opened password whose key byte is not free, or lies past the table's end, stops the
        // scan, and the card is reported full. Slot 120 can only end this way.
        if (k <= LAST_SLOT && k < table.size() && table[k] == FREE_SLOT)
            return static_cast<std::uint8_t>(k);
        break;
    }
    throw CardIsFull();
}

std::shared_ptr<TokenKeyRecord> VUDerK::generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                        const AlgorithmId& signAlgorithm,
                                                        std::string_view paramSetOid,
                                                        std::wstring_view password)
{
    const std::uint8_t k = getNextKeyId();
    const auto codes = getGost3410AlgParams();
    const std::uint8_t code = getGost3410AlgParamsId(paramSetOid, codes);
    const auto reference = static_cast<std::uint8_t>(k - 1);
    // For parameter set 35.1, code 2, and slot 6, P1 is 52, P2 is 06 and the data is 00 06 05 01
    // 09: the slot followed by its password reference.
    executeCommand(apdu::Command(0x80, 0x76, static_cast<std::uint8_t>(PARAMS_BASE + code), k,
                                 ByteVector{0x00, k, reference, 0x01, 0x09}),
                   false);
    auto hash = makePasswordHash(password);
    try {
        changeReferenceData(reference, hash);
    } catch (...) {
        qs::secureZero(&hash);
        throw;
    }
    qs::secureZero(&hash);
    // Cached only after the token has taken the new password, so the cache can't hold one that was
    // refused.
    setCachedPassword(alias, password);
    return std::make_shared<TokenKeyRecord>(alias, systemId, 0, signAlgorithm, paramSetOid, codes, k,
                                            cryptoType());
}

FileMeta VUDerK::getNextFile(bool first)
{
    // P2 04 selects the first file and 06 the next one; both ask for the control parameters, from
    // which the walk learns id and size.
    return file_walk::nextFileMeta(
        executeCommand(apdu::Command(0x00, 0xA4, 0x00, first ? 0x04 : 0x06), true));
}

std::map<std::uint8_t, ByteVector> VUDerK::readFiles(std::uint8_t prefix)
{
    // The walk goes through the current DF, so it must start from D0 01.
    selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
    std::map<std::uint8_t, ByteVector> files;
    file_walk::walkFiles([this](bool first, const FileMeta&) { return getNextFile(first); },
                         [this, prefix, &files](const FileMeta& file) {
                             const ByteVector id = file.id();
                             // The file just reached by the walk is the selected one, so it can be
                             // read at once. C0 06 is stored under 6, and the map hands the files
                             // out in ascending slot order.
                             if (id.size() >= 2 && id[0] == prefix)
                                 files[id[1]] = readBinaryData(file.size());
                         });
    return files;
}

void VUDerK::updateKeysInfoImpl()
{
    // Cleared before reading, so a failed read leaves an empty list rather than an outdated one.
    clearKeysList();
    for (const auto& [k, record] : readFiles(KEY_INFO_PREFIX))
        addKeyToList(k, record, true, true, true);
}

void VUDerK::createKeyInfoFile(const FileName& file, std::uint16_t size)
{
    const ByteVector id = file.data();
    if (id.size() != 2)
        throw std::invalid_argument("a key-information file is named by two bytes");
    const std::uint8_t a = hasPinCode() ? 0x7F : 0x00;
    // The length 13 covers the 19 bytes that follow: 4 for the size, 3 for the file type, 4 for
    // the id and 8 for the access bytes. The size is big-endian: 300 is 01 2C.
    createFile(ByteVector{0x62,
                          0x13,
                          0x80,
                          0x02,
                          static_cast<std::uint8_t>(size >> 8),
                          static_cast<std::uint8_t>(size),
                          0x82,
                          0x01,
                          0x01,
                          0x83,
                          0x02,
                          id[0],
                          id[1],
                          0x86,
                          0x06,
                          a,
                          0xFF,
                          a,
                          a,
                          a,
                          0xFF});
}

void VUDerK::deleteIfPresent(const FileName& file)
{
    // The select serves as the existence test; an absent file is simply left alone. Deletion takes
    // the two-byte name, so the DF has to be selected again first.
    if (selectFile(inApplication(file).data(), true, select_file::BY_PATH_FROM_MF)) {
        selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
        deleteFile(file, false);
    }
}

void VUDerK::writeKeyInfoFile(const FileName& file, const ByteVector& data)
{
    if (data.size() > 0xFFFF)
        throw std::invalid_argument("Размер данных для записи не должен превышать 65535 байт");
    // deleteIfPresent selects the DF itself only when it finds the file; this covers a file that
    // doesn't exist yet.
    selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
    deleteIfPresent(file);
    // The file is created at exactly the length of the data, which is why an old one is deleted
    // rather than overwritten. The write below names no file and goes to the one now selected.
    createKeyInfoFile(file, static_cast<std::uint16_t>(data.size()));
    activateFile(file);
    writeBinaryData(data);
}

std::vector<X509> VUDerK::certificateList(CertType type)
{
    TokenSession session(this);
    if (type == 0 || type == 2 || type == 3)
        throw FunctionNotImplemented();
    std::vector<X509> certificates;
    for (const auto& [k, der] : readFiles(type == 1 ? CERTIFICATE_PREFIX : 0x00))
        certificates.emplace_back(getCertIdByKeyId(k), der);
    return certificates;
}

ByteVector VUDerK::importUserCertificate(const KeyRecord& key, const ByteVector& certificate)
{
    TokenSession session(this);
    // An earlier certificate of the same slot is replaced. The id returned is the one
    // certificateList derives for that slot.
    writeKeyInfoFile(FileName(CERTIFICATE_PREFIX, key.id()), certificate);
    return getCertIdByKeyId(key.id());
}

void VUDerK::deleteUserCertificate(const KeyRecord& key)
{
    TokenSession session(this);
    deleteIfPresent(FileName(CERTIFICATE_PREFIX, key.id()));
}

void VUDerK::importCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void VUDerK::deleteCertificate(const ByteVector&, CertType)
{
    throw FunctionNotImplemented();
}

void VUDerK::deleteKey(const KeyRecord& key)
{
    TokenSession session(this);
    verifyPassword(key, getCachedPassword(key.alias()).view());
    // The key goes first, while the key application is still selected; the deletions after it move
    // to D0 01. The file 00 k is the one setKey selects.
    executeCommand(apdu::Command(0x00, 0x04, 0x00, 0x00, ByteVector{0x00, key.id()}), false);
    deleteIfPresent(FileName(KEY_INFO_PREFIX, key.id()));
    deleteIfPresent(FileName(CERTIFICATE_PREFIX, key.id()));
    // The list is rebuilt from the records left on the token, not edited in memory.
    updateKeysInfoImpl();
}
