#pragma once

#include "provider/keystore/KeyStore.h"
#include "provider/types/KeyStoreType.h"

#include <string>
#include <string_view>
#include <vector>

// What the registry finds on this machine: the crypto types of attached devices and of the CSP, the
// version of a crypto type, the CSP's containers.
namespace crypto
{

// The crypto types present (devices in readers, the CSP), sorted and without repeats, limited to the
// wanted ones when that list is not empty. Never fails: whatever cannot be probed is left out.
std::vector<std::string> getAvailable(const std::vector<std::string>& wanted,
                                      const std::vector<std::string>& allowed);

// A device type's package number (DeviceNotFound when none of the opened stores is such a device), the
// CSP's version for "cryptopro" (CryptoProCSPLoadError without the CSP), else the empty text.
std::string getVersion(std::string_view cryptoType, const KeyStoreCache& stores);

// The CSP's container names for kind 2 (FunctionNotImplemented for any other kind).
std::vector<std::string> getContainers(KeyStoreType type);

} // namespace crypto
