#include "commands/crypto/CertificateId.h"
#include "commands/crypto/CommandParams.h"
#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/RequestParsing.h"
#include "api/json/SignerEncoding.h"
#include "api/state/ProviderState.h"
#include "base/errors/CommandErrors.h"
#include "base/json/BinaryFormat.h"
#include "provider/facade/ICryptoProvider.h"

#include <string>

namespace
{

std::string text(const nlohmann::json& params, const char* key)
{
    return params.value(key, std::string());
}

// XML travels as binary text; its bytes are the document's characters as they come.
std::string xmlText(const std::string& encoded, const std::string& format)
{
    const ByteVector bytes = conv::format_to_binary(encoded, format);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// "/sign/verify": a CMS (the content it carries, or "data" as detached content) or a raw signature of
// "data". The frame puts the earlier store and key back afterwards, since verifying may select another.
void CryptoProviderCommand::verifySignature()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const std::string cryptoType = text(params, "cryptoType");
    const ByteVector signature = conv::format_to_binary(text(params, "signature"), format);
    if (signature.empty() || cryptoType.empty())
        throw EmptyData();
    const PublicKey key = conv::jsonToPublicKey(params.value("publicKey", nlohmann::json()), format);
    const std::string paramSet = text(params, "gost3410ParamsOid");
    const ByteVector data = conv::format_to_binary(text(params, "data"), format);
    const std::string signAlgorithm = text(params, "signAlgorithmOid");
    bool valid = false;
    if (!isCmsSign(signature))
        valid = provider_->verifyRawSign(data, signature, key, signAlgorithm, paramSet, cryptoType, endian_);
    else if (data.empty())
        valid = provider_->verifyAttachedSign(signature, cryptoType, endian_, key, paramSet);
    else
        valid = provider_->verifyDetachedSign(data, signature, cryptoType, endian_, key, paramSet);
    setResult(valid);
}

// "/pkcs7/parse": the content and signers of a CMS, read in the session's CMS format.
void CryptoProviderCommand::parseCms()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    setResult(conv::cmsSignToJson(conv::json_to_binary(params, "cmsSign", format, false), format, endian_));
}

// "/key/xmlSign": the document signed with the key of a certificate of the current store.
void CryptoProviderCommand::xmlSign()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const std::string encoded = text(params, "dataForXmlSign");
    if (encoded.empty())
        throw EmptyData();
    const std::string xml = xmlText(encoded, format);
    const std::string signedXml = provider_->xmlSign(crypto_command::certId(params, false), xml);
    setResult(conv::binary_to_format(ByteVector(signedXml.begin(), signedXml.end()), format));
}

// "/xml/verifySign": the document's XML signature.
void CryptoProviderCommand::verifyXmlSignature()
{
    const nlohmann::json& params = this->params();
    const std::string format = crypto_command::binaryFormat(id(), params);
    const std::string cryptoType = text(params, "cryptoType");
    const std::string encoded = text(params, "signedXml");
    if (encoded.empty() || cryptoType.empty())
        throw EmptyData();
    setResult(provider_->verifyXmlSignature(xmlText(encoded, format), cryptoType));
}
