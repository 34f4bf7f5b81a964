#pragma once

#include "base/json/CommandId.h"
#include "provider/types/KeyStoreType.h"

// The ids served by the crypto-provider command.
bool isCryptoProviderCommand(json_api::CommandId id);

namespace cryptoprovider
{
// The commands after which the provider's selected store and key are put back: 111, 176, 500-504.
bool isStatePreserveCommand(json_api::CommandId id);
// The CSP-backed store kinds: 2, 4, 8 and 9.
bool isCryptoApiStore(KeyStoreType type);
} // namespace cryptoprovider
