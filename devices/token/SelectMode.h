#pragma once

#include <cstdint>

// How SELECT names the file: P1 of the command as ISO 7816-4 defines it.
namespace select_file
{
enum SELECT_MODE : std::uint8_t {
    BY_FILE_ID = 0,
    BY_DF_NAME = 4,
    BY_PATH_FROM_MF = 8,
    BY_PATH_FROM_DF = 9,
};
} // namespace select_file
