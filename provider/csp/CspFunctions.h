#pragma once

#include "provider/types/KeyStoreType.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KeyStore;

namespace capi
{

// Container names (UTF-8) of every given provider type, sorted and without repeats; a provider type
// that fails adds what it listed before the failure.
std::vector<std::string> availableContainers(const std::vector<unsigned char>& providerTypes, unsigned flags);
// The CSP version: the non-zero bytes after the first, last first, before the first ("5.0").
std::string version(unsigned char provType);
// A CSP container (kind 2 only, else KeyStoreNotSelected): a new one, or the one named by id.
std::shared_ptr<KeyStore> getKeyStore(KeyStoreType type, std::string_view id, bool isNew);
bool isCspCryptoType(std::string_view cryptoType);

} // namespace capi
