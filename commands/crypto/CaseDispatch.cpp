#include "commands/crypto/CryptoProviderCommand.h"

#include "base/errors/CommandErrors.h"

// Each case is a member written beside the other cases of its kind; an id whose case is not here yet is
// answered as unknown.
void CryptoProviderCommand::dispatch()
{
    switch (static_cast<std::uint32_t>(id())) {
    case json_api::KEYSTORE_INFO:
        return keyStoreInfo();
    case json_api::CCOM_PSE:
        return ccomPse();
    case json_api::SET_VIZOREL_FONTSIZE:
        return setVizorelFontSize();
    case json_api::DIGEST_INIT:
        return digestInit();
    case json_api::DIGEST_UPDATE:
        return digestUpdate();
    case json_api::DIGEST_FINAL:
        return digestFinal();
    case json_api::DIGEST_GET:
        return digestGet();
    case json_api::RANDOM_GET:
        return randomGet();
    case json_api::CRYPTOTYPES_LIST:
        return cryptoTypesList();
    case json_api::CURRENT_STATE:
        return currentState();
    case json_api::MACTOKEN_CONFIRM:
        return macTokenConfirm();
    case json_api::CRYPTOTYPE_VERSION:
        return cryptoTypeVersion();
    case json_api::TOVRA_CA_IMPORT:
        return tovraCaImport();
    case json_api::TOVRA_CA_FIND:
        return tovraCaFind();
    case json_api::CRYPTOTYPE_INFO:
        return cryptoTypeInfo();
    case json_api::KVDOC_CREATE_CONTAINER:
        return createCryptoProContainer();
    default:
        throw UnknownCommand();
    }
}
