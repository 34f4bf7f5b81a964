#pragma once

// The user's certificate stores "MY" and "ROOT", one file each (mode 0600) in the CSP folder:
// the certificates in the order they were added, each with the key-provider information that
// links it to its container, when it has one.

#include "platform/csp/core/Der.h"
#include "csp/CryptoApi.h"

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
void saveStore(const std::string& name, const std::vector<StoredCertificate>& certificates);

} // namespace csp
