#pragma once

#include "base/text/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace detectortest
{

// GOST R 34.11-94 of the bytes by rhash (test parameter set, zero start vector), turned into the byte
// order the fingerprint writes: rhash prints H as the RFC 5831 examples do, the reverse of that order.
inline std::string rhashGost94(const std::string& bytes)
{
    const std::string path = std::filesystem::temp_directory_path() / ("detector-rhash-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << bytes;
    std::string printed;
    if (FILE* pipe = ::popen(("rhash --printf='%{gost94}' '" + path + "'").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            printed += buffer;
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    std::vector<std::uint8_t> digest = conv::hex_to_bytes(printed);
    std::reverse(digest.begin(), digest.end());
    return conv::bytes_to_hex(digest);
}

} // namespace detectortest
