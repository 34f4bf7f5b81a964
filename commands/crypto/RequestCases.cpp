#include "commands/crypto/CommandParams.h"
#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/RequestParsing.h"
#include "api/json/ResultEncoding.h"
#include "base/json/BinaryFormat.h"
#include "pki/pkcs10/Pkcs10.h"
#include "provider/facade/ICryptoProvider.h"
#include "provider/registry/CryptoTypes.h"

#include <string>

// The requests are always asked of the provider as DER; the page gets them in its format.

// "/key/pkcs10/create": a request for the current key, signed by it.
void CryptoProviderCommand::createPkcs10()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    Extensions extensions;
    from_json(params, extensions);
    const AlgorithmId digest = cryptoprovider::parse::rsaHashAlgorithm(params);
    const SubjectDN subject = cryptoprovider::parse::subjectDN(params);
    setResult(conv::binary_to_format(provider_->createPkcs10(subject, extensions, true, digest), format));
}

// "/key/pkcs10/sign": a prepared CertificationRequestInfo signed by the current key.
void CryptoProviderCommand::signPkcs10()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const ByteVector body = conv::json_to_binary(params, "certificateRequestInfo", format, false);
    const AlgorithmId digest = cryptoprovider::parse::rsaHashAlgorithm(params);
    setResult(conv::binary_to_format(provider_->pkcs10Sign(body, true, digest), format));
}

// "/pkcs10/verify": the request's signature under its own key, DER or PEM.
void CryptoProviderCommand::verifyPkcs10()
{
    const nlohmann::json& params = this->params();
    const ByteVector request =
        conv::json_to_binary(params, "certificateRequest", crypto_command::binaryFormat(id(), params), false);
    const std::string cryptoType = params.value("cryptoType", crypto_types::VUDER_ZUVOVI);
    setResult(provider_->verifyPkcs10Sign(request, cryptoType));
}

// "/pkcs10/parse": the properties of a request, DER or PEM; no key store is involved.
void CryptoProviderCommand::parsePkcs10()
{
    const nlohmann::json& params = this->params();
    ByteVector request =
        conv::json_to_binary(params, "certificateRequest", crypto_command::binaryFormat(id(), params), false);
    if (pkcs10::isPemFormat(request))
        request = pkcs10::pem_to_der(request);
    setResult(nlohmann::json(Pkcs10(request)));
}
