#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/Members.h"
#include "base/errors/BasicException.h"
#include "base/json/BinaryFormat.h"
#include "commands/crypto/CommandParams.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/engines/DigestEngine.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"
#include "provider/registry/CryptoTypes.h"

#include <string>

namespace
{

// Which hash the page asked for, and which back-end computes it.
struct DigestChoice {
    AlgorithmId algorithm;
    std::string cryptoType;
    std::string paramSet;
};

// Without "algorithmOid" the current key's digest is meant (so a key must be selected); the GOST R
// 34.11-94 digest defaults to the software back-end, every other one to the module's.
DigestChoice digestChoice(const nlohmann::json& params, ICryptoProvider& provider, bool internetBanking)
{
    std::string oid = json_members::member(params, "algorithmOid", std::string());
    if (oid.empty())
        oid = provider.getKeyInfo().digestAlgorithmOid;
    DigestChoice choice;
    choice.algorithm = findDigestAlgorithmId(ObjectIdentifier(oid));
    choice.cryptoType = json_members::member(
        params, "cryptoType", isGost2001(choice.algorithm) ? crypto_types::STANDART : crypto_types::VUDER_ZUVOVI);
    choice.paramSet = json_members::member(params, "paramSet", gost3411::paramSet(internetBanking));
    return choice;
}

// The session's stepwise engine; a hash that was never started is answered 369 by these cases.
std::shared_ptr<DigestEngine> startedEngine(ICryptoProvider& provider)
{
    try {
        auto engine = provider.digestEngine();
        if (!engine)
            throw DigestContextNotInitialized();
        return engine;
    } catch (const DigestContextNotInitialized& error) {
        throw BasicException(369, error.what(), "");
    }
}

} // namespace

// "/digest/init": a new stepwise hash replaces the session's previous one.
void CryptoProviderCommand::digestInit()
{
    const auto choice = digestChoice(params(), *provider_, endian() == ENDIAN_1);
    provider_->initDigestEngine(choice.cryptoType);
    startedEngine(*provider_)->init(choice.algorithm, choice.paramSet);
    setResult(nlohmann::json::object());
}

// "/digest/update": the next piece of the stepwise hash.
void CryptoProviderCommand::digestUpdate()
{
    const auto& params = this->params();
    const auto data = conv::json_to_binary(params, "data", crypto_command::binaryFormat(id(), params), false);
    startedEngine(*provider_)->update(data);
    setResult(nlohmann::json::object());
}

// "/digest/final": the stepwise hash's digest in the session's byte order.
void CryptoProviderCommand::digestFinal()
{
    const auto format = crypto_command::binaryFormat(id(), params());
    const auto digest = startedEngine(*provider_)->doFinal(endian());
    setResult(conv::binary_to_format(digest, format));
}

// "/digest": a one-call hash on an engine of its own; the session's stepwise hash is left alone.
void CryptoProviderCommand::digestGet()
{
    const auto& params = this->params();
    const auto format = crypto_command::binaryFormat(id(), params);
    const auto data = conv::json_to_binary(params, "data", format, true);
    const auto choice = digestChoice(params, *provider_, endian() == ENDIAN_1);
    const auto digest = getDigestEngine(choice.cryptoType)->digest(data, choice.algorithm, endian(), choice.paramSet);
    setResult(conv::binary_to_format(digest, format));
}
