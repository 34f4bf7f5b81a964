#pragma once

#include "pki/asn1/ByteVector.h"

#include <cstdint>
#include <exception>

// A token file's identifier: empty, a two-byte file id, or a four-byte path of a DF id and an EF id.
class FileName
{
  public:
    FileName() = default;
    FileName(std::uint8_t high, std::uint8_t low) : data_{high, low} {}
    // InvalidFileMetaName unless both names are two bytes long.
    FileName(const FileName& df, const FileName& ef);
    explicit FileName(ByteVector bytes);

    const ByteVector& data() const { return data_; }
    std::uint8_t operator[](std::size_t index) const { return data_.at(index); }

  private:
    ByteVector data_;
};

// The application DF under which the APDU tokens keep their key files.
inline const FileName DF_FILE_NAME{0xD0, 0x01};

class InvalidFileMetaName : public std::exception
{
  public:
    const char* what() const noexcept override;
};

// The file control parameters a token returns on selection, as received: 62 LL, then simple TLVs.
class FileMeta
{
  public:
    FileMeta() = default;
    explicit FileMeta(ByteVector fcp) : fcp_(std::move(fcp)) {}

    // Tag 80: 0 when absent, one byte as it is, else the first two bytes big-endian.
    std::uint16_t size() const;
    // Tag 82: the descriptor byte when exactly one byte long, else 0.
    std::uint8_t type() const;
    ByteVector id() const;
    ByteVector additionalInfo() const;
    bool empty() const { return fcp_.empty(); }

  private:
    ByteVector value(std::uint8_t tag) const;

    ByteVector fcp_;
};
