#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/PasswordPolicyParsing.h"
#include "api/json/RequestParsing.h"
#include "api/json/ResultEncoding.h"
#include "api/state/CommandSets.h"
#include "base/json/BinaryFormat.h"
#include "base/text/Encoding.h"
#include "commands/crypto/AuthenticationSubject.h"
#include "commands/crypto/CaseDialog.h"
#include "commands/crypto/CommandParams.h"
#include "dialogs/auth/AuthenticationDialogs.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/facade/ICryptoProvider.h"

#include <string>

namespace
{

// Keys made for pages in legacy mode get this password: the internet-banking service logs in to them
// with it later. It is publicly known and protects nothing beyond the store's PIN.
constexpr wchar_t LEGACY_KEY_PASSWORD[] = L"480259";

// A number, or decimal text read as the standard conversion reads it; absent: the JSON library's
// out-of-range error.
std::uint16_t systemId(const nlohmann::json& params)
{
    const nlohmann::json& value = params.at("systemId");
    if (value.is_string())
        return static_cast<std::uint16_t>(std::stoul(value.get<std::string>(), nullptr, 10));
    return value.get<std::uint16_t>();
}

// Devices of the second generation of one token family sign with GOST R 34.10-2012; every other store
// makes GOST R 34.10-2001 keys unless the page names the algorithm.
std::string defaultSignAlgorithm(const KeyStoreInfo& store, const std::string& paramSet)
{
    if (store.type == 0 && store.chipType.find("RUTOKEN_ECP_2") != std::string::npos) {
        if (paramSet.find("1.2.643.7.1.2.1.2") != std::string::npos)
            return GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN.oid().toString();
        return GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN.oid().toString();
    }
    return GOST_R_3410_2001.oid().toString();
}

KeyInfo requestedKey(const nlohmann::json& params, const KeyStoreInfo& store)
{
    KeyInfo key;
    key.keyAlias = params.value("keyAlias", std::string());
    key.systemId = systemId(params);
    key.cryptoType = params.value("cryptoType", std::string());
    key.oid = params.value("oid", std::string());
    key.signAlgorithmOid = params.value("signAlgorithmOid", std::string());
    key.size = params.value("size", std::uint16_t{2048});
    if (key.signAlgorithmOid.empty())
        key.signAlgorithmOid = defaultSignAlgorithm(store, key.oid);
    return key;
}

} // namespace

// "/keys/create": the new key becomes the current one; the answer is a request for it or its public key.
void CryptoProviderCommand::keyCreate()
{
    const nlohmann::json& request = params();
    const KeyStoreInfo store = provider_->getKeyStoreInfo();
    const KeyInfo key = requestedKey(request, store);
    if (provider_->needInitRND())
        throw BasicException(303, encoding::utf8_to_cp1251("Требуется инициализация ПДСЧ"), "");
    if (store.loginRequired) {
        const AuthenticationInfo subject = getPinAuthenticationInfo(store, properties_.host());
        crypto_command::caseDialog([&] { pinDialog(subject, checkLoginPinCallback()); });
    }

    SecretWString password;
    if (isLegacyMode()) {
        password = SecretWString(std::wstring_view(LEGACY_KEY_PASSWORD));
    } else if (!cryptoprovider::isCryptoApiStore(store.type)) {
        const PasswordPolicy policy = cryptoprovider::parse::passwordPolicy(request);
        const AuthenticationInfo subject{store.shortName, key.keyAlias, properties_.host()};
        // The dialog checks the typed password against the policy; nothing is there to try it on yet.
        const change::Callable accept = [](std::wstring_view, std::wstring_view, std::wstring_view) {};
        password = crypto_command::caseDialog([&] { return setPasswordDialog(subject, accept, policy); });
    }
    provider_->createNewKey(key, password.view());

    const std::string format = crypto_command::binaryFormat(id(), request);
    const auto requestParams = request.find("certificateRequestParams");
    if (requestParams != request.end() && requestParams->is_object()) {
        Extensions extensions = requestParams->get<Extensions>();
        const SubjectDN subject = cryptoprovider::parse::subjectDN(*requestParams);
        setResult(conv::binary_to_format(provider_->createPkcs10(subject, extensions, true, AlgorithmId()), format));
        return;
    }
    setResult(conv::publicKeyToJson(provider_->getPublicKey(endian_), format));
}
