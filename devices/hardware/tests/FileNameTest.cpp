/*
 * Checks how two-byte card file names are joined into a path and how size, type and id are read
 * from tagged file metadata.
 */
#include "devices/hardware/FileName.h"

#include <gtest/gtest.h>

namespace
{

TEST(FileName, PathOfTwoNames)
{
    EXPECT_EQ(FileName(DF_FILE_NAME, FileName(0xA0, 0x01)).data(), (ByteVector{0xD0, 0x01, 0xA0, 0x01}));
    // Each part must be exactly two bytes: three bytes or none are refused.
    EXPECT_THROW(FileName(FileName(ByteVector{1, 2, 3}), FileName(0xA0, 0x01)), InvalidFileMetaName);
    EXPECT_THROW(FileName(DF_FILE_NAME, FileName()), InvalidFileMetaName);
    EXPECT_STREQ(InvalidFileMetaName().what(), "Некорректное имя файла метаинформации");
}

TEST(FileMeta, Accessors)
{
    // Tag 80 holds 01 00, read high byte first as 256.
    const FileMeta full({0x62, 0x0B, 0x80, 0x02, 0x01, 0x00, 0x82, 0x01, 0x01, 0x83, 0x02, 0xA0, 0x01});
    EXPECT_EQ(full.size(), 256);
    EXPECT_EQ(full.type(), 1);
    EXPECT_EQ(full.id(), (ByteVector{0xA0, 0x01}));
    const FileMeta small({0x62, 0x03, 0x80, 0x01, 0x20});
    EXPECT_EQ(small.size(), 32);
    EXPECT_EQ(small.type(), 0);
    EXPECT_TRUE(small.id().empty());
    // A type field of two bytes is not read as a type and gives 0.
    const FileMeta twoByteType({0x62, 0x04, 0x82, 0x02, 0x01, 0x21});
    EXPECT_EQ(twoByteType.type(), 0);
    EXPECT_TRUE(FileMeta().empty());
    EXPECT_EQ(FileMeta({0x62, 0x00}).size(), 0);
}

} // namespace
