#include "commands/crypto/CryptoProviderCommand.h"

#include "base/errors/CommandErrors.h"

// Each case is a member written beside the other cases of its kind; an id whose case is not here yet is
// answered as unknown.
void CryptoProviderCommand::dispatch()
{
    switch (static_cast<std::uint32_t>(id())) {
    case json_api::KEYSTORES_IDS:
        return keyStoreIds();
    case json_api::KEYSTORE_SELECT:
        return keyStoreSelect();
    case json_api::KEYSTORE_CHIP_TYPE:
        return keyStoreChipType();
    case json_api::KEYSTORE_NO_LOGIN:
        return keyStoreNoLogin();
    case json_api::KEYSTORE_LOGIN:
        return keyStoreLogin();
    case json_api::KEYSTORE_CHANGEPIN:
        return keyStoreChangePin();
    case json_api::KEYSTORE_FORGET:
        return keyStoreForget();
    case json_api::KEYSTORE_INFO:
        return keyStoreInfo();
    case json_api::KEYSTORES_SET_CURRENT:
        return keyStoreSetCurrent();
    case json_api::KEYSTORES_LIST:
        return keyStoresList();
    case json_api::CSP_READERS_LIST:
        return cspReadersList();
    case json_api::PCSC_READERS_LIST:
        return pcscReadersList();
    case json_api::KEYS_LIST:
        return keysList();
    case json_api::KEY_SET_CURRENT_BY_EXTERNAL_ID:
        return keySetCurrentByExternalId();
    case json_api::KEYS_SET_CURRENT:
        return keySetCurrent();
    case json_api::LEGACY_KEY_INFO:
        return keyPasswordKnown();
    case json_api::KEY_LOGIN:
        return keyLogin();
    case json_api::KEY_GETPUBLIC:
        return keyPublic();
    case json_api::KEY_FORGET:
        return keyForget();
    case json_api::KEY_INFO:
        return keyInfo();
    case json_api::KEYS_CREATE:
        return keyCreate();
    case json_api::KEY_SETEXTERNALID:
        return keySetExternalId();
    case json_api::KEY_CHANGE_PASSWORD:
        return keyChangePassword();
    case json_api::KEY_SET_ALIAS:
        return keySetAlias();
    case json_api::KEY_DEL:
        return keyDelete();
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
