#pragma once

// The user's certificate stores "MY" and "ROOT", one file each (mode 0600) in the CSP folder:
// the certificates in the order they were added, each with the key-provider information that
// links it to its container, when it has one.

#include "platform/csp/core/Der.h"
#include "csp/CryptoApi.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace csp
{

struct KeyProvInfo {
    std::u16string containerName;
    std::u16string providerName;
    DWORD provType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
};

struct StoredCertificate {
    der::Bytes encoded;
    std::optional<KeyProvInfo> keyProvInfo;
};

bool isKnownStore(const std::string& name);
// An empty list for a store never written; CspError(NTE_BAD_DATA) for a damaged file.
std::vector<StoredCertificate> loadStore(const std::string& name);
// Reads the store again under the keys folder's lock (KeysFolderLock.h), lets change alter the list
// (or refuse with a CspError: nothing is written then) and writes it back before the lock is left;
// returns the list as written. Every change of a store goes through here, so that two writers never
// lose each other's certificates.
std::vector<StoredCertificate> updateStore(const std::string& name,
                                           const std::function<void(std::vector<StoredCertificate>&)>& change);

} // namespace csp
