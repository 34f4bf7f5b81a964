#include "commands/crypto/CryptoProviderCommand.h"

#include "base/errors/CommandErrors.h"

// Each case is a member written beside the other cases of its kind; an id whose case is not here yet is
// answered as unknown.
void CryptoProviderCommand::dispatch()
{
    switch (static_cast<std::uint32_t>(id())) {
    case json_api::KEYSTORE_INFO:
        return keyStoreInfo();
    default:
        throw UnknownCommand();
    }
}
