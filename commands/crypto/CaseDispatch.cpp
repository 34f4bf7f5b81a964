#include "commands/crypto/CryptoProviderCommand.h"

#include "base/errors/CommandErrors.h"

// Each case is a member written beside the other cases of its kind; an id whose case is not here yet is
// answered as unknown.
void CryptoProviderCommand::dispatch()
{
    switch (static_cast<std::uint32_t>(id())) {
    case json_api::KEYSTORE_INFO:
        return keyStoreInfo();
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
