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

// The file whose content the key file's keys encipher: the key file's path without ".keys".
std::string encipheredFileOf(const std::string& keysPath);

// The keys of the given key file, created (mode 0600, never replacing an existing file) when missing;
// the file that missing keys enciphered, when there is one, is first moved aside with the suffix
// ".keysmissing-" and the UTC time, so that no write replaces what no key can read any more.
// A key file that is present but damaged (empty, cut, too long, all zeros) is moved aside together with
// the file it enciphers, each renamed with the suffix ".damaged-" and the UTC time, and new keys are
// made; one process does so while the others wait and then read the new keys. Throws
// std::runtime_error when the file cannot be read (a read error leaves it as it is), is not the
// user's own regular file, or cannot be created. A key file that others may read is made private.
InstallationKeys loadInstallationKeys(const std::string& path);

// The keys of the real user's key file, read once per path and process, and again when another process
// has replaced the file.
const InstallationKeys& installationKeys();

// Makes sure that the real user's key file holds these keys, before a file enciphered with them is
// stored: a key file found missing is made again from them (never replacing one that appears meanwhile),
// so that what was stored can be read after the next start. False when the key file holds other keys,
// is damaged or cannot be read or made. The caller holds the lock of the enciphered file, so that no
// renewal runs meanwhile.
bool keepKeyFile(const InstallationKeys& keys);

} // namespace security
