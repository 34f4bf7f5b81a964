#pragma once

#include "api/security/InstallationKeys.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Hides local data with GOST 28147-89 in counter mode under keys generated for this installation.
namespace security
{

// The opaque token of a path: upper-case hexadecimal of a 2-byte big-endian length and the enciphered
// path, followed by 16 hexadecimal digits that authenticate it. Empty for an empty path; a path of 4096
// bytes or more is refused with std::invalid_argument "path too big".
std::string encryptPath(std::string_view path);

// The path of a token made by encryptPath (digits of either case). A token that is malformed, altered or
// made for another installation is refused with InvalidParam; a body that is not hexadecimal fails in
// the hexadecimal decoding.
std::string decryptPath(std::string_view token);

// Enciphers or deciphers (the same call) the property file's content for the user running the process.
std::vector<std::uint8_t> encryptByUser(const std::vector<std::uint8_t>& data);
// As encryptByUser, with the given keys instead of the key file's.
std::vector<std::uint8_t> encryptByUser(const std::vector<std::uint8_t>& data, const InstallationKeys& keys);

} // namespace security
