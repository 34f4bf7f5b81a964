// Zip images written by the zip library directly. Kept apart from the archive tests because the
// library's "struct zip" and the archive catalogue's namespace "zip" cannot meet in one file.

#include <gtest/gtest.h>

#include <zip.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes rawArchive(const std::vector<std::pair<std::string, std::string>>& files)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* image = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(image, ZIP_TRUNCATE, &error);
    zip_source_keep(image);
    for (const auto& [name, contents] : files) {
        zip_source_t* data = zip_source_buffer(archive, contents.data(), contents.size(), 0);
        EXPECT_GE(zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_RAW), 0) << name;
    }
    EXPECT_EQ(zip_close(archive), 0);
    zip_stat_t stat;
    zip_source_stat(image, &stat);
    Bytes bytes(stat.size);
    zip_source_open(image);
    zip_source_read(image, bytes.data(), bytes.size());
    zip_source_close(image);
    zip_source_free(image);
    return bytes;
}
