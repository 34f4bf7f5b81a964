#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace security
{

// The secret material of one installation, generated at random on first use and kept in a file of its
// own that only the user may read. It is never stored in the property file and never derived from the
// installation id, which every information answer carries.
struct InstallationKeys {
    std::array<std::uint8_t, 32> pathKey;
    std::array<std::uint8_t, 8> pathSync;
    std::array<std::uint8_t, 8> userSync;
    std::array<std::uint8_t, 32> userKeyPrefix;
    std::array<std::uint8_t, 32> tokenMacKey;
};

// The key file of the real user: the home folder + "/.orvexsigner.keys".
std::string installationKeysPath();

// The keys of the given key file, created (mode 0600, never replacing an existing file) when missing.
// Throws std::runtime_error when the file cannot be created, or exists with the wrong size or is
// readable by others.
InstallationKeys loadInstallationKeys(const std::string& path);

// The keys of the real user's key file, read once per path and process.
const InstallationKeys& installationKeys();

} // namespace security
