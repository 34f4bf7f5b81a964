/*
 * Joins file ids into a path and looks up fields in a token's selection answer. Nothing is parsed
 * in advance: each getter searches the stored bytes again through value().
 */
#include "devices/hardware/FileName.h"

#include "pki/asn1/Tlv.h"

FileName::FileName(const FileName& df, const FileName& ef)
{
    if (df.data_.size() != 2 || ef.data_.size() != 2)
        throw InvalidFileMetaName();
    data_ = {df[0], df[1], ef[0], ef[1]};
}

FileName::FileName(ByteVector bytes) : data_(std::move(bytes)) {}

const char* InvalidFileMetaName::what() const noexcept
{
    return "Некорректное имя файла метаинформации";
}

ByteVector FileMeta::value(std::uint8_t tag) const
{
    // Two bytes or fewer leave no room for a TLV after the header, which the start offset 2 skips.
    if (fcp_.size() <= 2)
        return {};
    return findTagValue(tag, fcp_, 2);
}

std::uint16_t FileMeta::size() const
{
    const auto bytes = value(0x80);
    if (bytes.empty())
        return 0;
    if (bytes.size() == 1)
        return bytes[0];
    // For example, 01 20 gives 0x0120, which is 288.
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint8_t FileMeta::type() const
{
    const auto bytes = value(0x82);
    return bytes.size() == 1 ? bytes[0] : 0;
}

ByteVector FileMeta::id() const
{
    return value(0x83);
}

ByteVector FileMeta::additionalInfo() const
{
    return value(0xA5);
}
