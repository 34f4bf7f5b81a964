#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/ResultEncoding.h"
#include "provider/facade/ICryptoProvider.h"

// "/keystore/info": the description of the current key store.
void CryptoProviderCommand::keyStoreInfo()
{
    setResult(nlohmann::json(provider_->getKeyStoreInfo()));
}
