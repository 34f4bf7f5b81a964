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
    case json_api::KEY_RAW_SIGN:
        return keyRawSign();
    case json_api::RAW_SIGN_HEX:
        return rawSignHex();
    case json_api::TRUST_SIGN_SUPPORTED:
        return trustSignSupported();
    case json_api::KEY_SIGN:
        return keySign();
    case json_api::KEY_GROUP_SIGN:
        return groupSignWithConfirmation();
    case json_api::KEY_CREATE_PKCS10:
        return createPkcs10();
    case json_api::KEY_SIGN_PKCS10:
        return signPkcs10();
    case json_api::PKCS10_VERIFY_SIGN:
        return verifyPkcs10();
    case json_api::PKCS10_PARSE:
        return parsePkcs10();
    case json_api::SIGN_VERIFY:
        return verifySignature();
    case json_api::SIGN_PARSE:
        return parseCms();
    case json_api::KEY_XML_SIGN:
        return xmlSign();
    case json_api::XML_VERIFY:
        return verifyXmlSignature();
    default:
        throw UnknownCommand();
    }
}
