/*
 * Reads and replaces the key-information files of the application DF. A replacement deletes the
 * old file, creates one of the exact new size, activates it and writes the data. The packed
 * documents come in pairs: the copy keeps an earlier version while the main file is being
 * replaced, and the reader tries the copy first. The access bytes of a created file follow
 * hasPinCode(), so a file has to be written again when that changes.
 */
#include "devices/pelmo2key/KeysInfoPacking.h"
#include "devices/pelmo2key/Pelmo2Key.h"

#include <tinyxml2.h>

#include <optional>

void Pelmo2Key::createKeyInfoFile(const FileName& file, std::size_t length)
{
    const std::uint8_t c = securityByte();
    // The second byte, 0x13, counts the 19 bytes after it, so an added field must raise it. The
    // size goes in as two bytes, high first: 300 becomes 01 2C.
    createFile(ByteVector{0x62,
                          0x13,
                          0x80,
                          0x02,
                          static_cast<std::uint8_t>(length >> 8),
                          static_cast<std::uint8_t>(length),
                          0x82,
                          0x01,
                          0x01,
                          0x83,
                          0x02,
                          file[0],
                          file[1],
                          0x86,
                          0x06,
                          c,
                          0xFF,
                          c,
                          c,
                          c,
                          0xFF});
}

void Pelmo2Key::writeKeyInfoFile(const FileName& file, const ByteVector& data)
{
    if (selectFile(inApplication(file).data(), true, select_file::BY_PATH_FROM_MF)) {
        // The test above made the file itself current, so the DF is selected again before the file
        // is deleted and recreated in it.
        selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
        deleteFile(file, false);
    }
    createKeyInfoFile(file, data.size());
    activateFile(file);
    writeBinaryData(data);
}

std::string Pelmo2Key::readGlobalKeysInfoFile(const FileName& main, const FileName& copy)
{
    // A copy still on the card can mean that replacing the main file did not finish, so it goes
    // first; if it does not unpack, the main document is tried.
    for (const auto& file : {copy, main}) {
        const FileMeta meta = getFileMeta(inApplication(file), select_file::BY_PATH_FROM_MF);
        if (meta.empty())
            continue;
        std::string text = keysinfo::unpackData(readBinaryData(meta.size()));
        if (!text.empty())
            return text;
    }
    return {};
}

void Pelmo2Key::addGlobalKeysInfo(const std::string& document)
{
    tinyxml2::XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    xml.Parse(document.c_str());
    const tinyxml2::XMLElement* root = xml.Error() ? nullptr : xml.FirstChildElement();
    if (root == nullptr)
        return;
    for (const auto* key = root->FirstChildElement(); key != nullptr; key = key->NextSiblingElement())
        addKeyRecord(std::make_shared<TokenKeyRecord>(key));
}

std::optional<ByteVector> Pelmo2Key::keyInfoFileContents(const FileName& file)
{
    const FileMeta meta = getFileMeta(inApplication(file), select_file::BY_PATH_FROM_MF);
    if (meta.empty())
        return std::nullopt;
    return readBinaryData(meta.size());
}

void Pelmo2Key::writeGlobalKeysInfoFile(const std::string& document, const FileName& main,
                                        const FileName& copy)
{
    ByteVector packed = keysinfo::packData(document);
    bool haveCopy = selectFile(inApplication(copy).data(), true, select_file::BY_PATH_FROM_MF);
    // A document that packs to nothing is never written over one on the card, which may be damaged
    // yet recoverable; still every file must take the store's access conditions, so each is written
    // again with what it holds, and a missing main document is created empty.
    if (packed.empty() && haveCopy) {
        writeKeyInfoFile(copy, keyInfoFileContents(copy).value_or(ByteVector()));
        if (const auto held = keyInfoFileContents(main))
            writeKeyInfoFile(main, *held);
        return;
    }
    if (!haveCopy) {
        // The old main contents go to the copy before the main file is touched. An existing copy
        // is kept as it is, since the main file may then be the damaged one.
        const auto held = keyInfoFileContents(main);
        if (held) {
            writeKeyInfoFile(copy, *held);
            haveCopy = true;
        }
        if (packed.empty())
            packed = held.value_or(ByteVector());
    }
    // The copy is deleted last: a break before that leaves it for readGlobalKeysInfoFile to find.
    writeKeyInfoFile(main, packed);
    if (haveCopy)
        deleteFile(copy, false);
}
