#include "devices/pelmo2key/KeysInfoPacking.h"
#include "devices/pelmo2key/Pelmo2Key.h"

#include <tinyxml2.h>

void Pelmo2Key::createKeyInfoFile(const FileName& file, std::size_t length)
{
    const std::uint8_t c = securityByte();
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
        selectFile(DF_FILE_NAME.data(), false, select_file::BY_PATH_FROM_MF);
        deleteFile(file, false);
    }
    createKeyInfoFile(file, data.size());
    activateFile(file);
    writeBinaryData(data);
}

std::string Pelmo2Key::readGlobalKeysInfoFile(const FileName& main, const FileName& copy)
{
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

void Pelmo2Key::writeGlobalKeysInfoFile(const std::string& document, const FileName& main,
                                        const FileName& copy)
{
    // A document that packs to nothing is never written over the one on the card: that one may be
    // damaged, yet recoverable, and its copy may be the only good one.
    const ByteVector packed = keysinfo::packData(document);
    if (packed.empty())
        return;
    bool haveCopy = selectFile(inApplication(copy).data(), true, select_file::BY_PATH_FROM_MF);
    if (!haveCopy) {
        const FileMeta meta = getFileMeta(inApplication(main), select_file::BY_PATH_FROM_MF);
        if (!meta.empty()) {
            writeKeyInfoFile(copy, readBinaryData(meta.size()));
            haveCopy = true;
        }
    }
    writeKeyInfoFile(main, packed);
    if (haveCopy)
        deleteFile(copy, false);
}
