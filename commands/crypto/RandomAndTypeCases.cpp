#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/Members.h"
#include "api/json/ResultEncoding.h"
#include "base/errors/BasicException.h"
#include "base/errors/CommandErrors.h"
#include "base/json/BinaryFormat.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Random.h"
#include "commands/crypto/CommandParams.h"
#include "provider/facade/ICryptoProvider.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr std::int64_t MAX_RANDOM_BYTES = 255;
} // namespace

// "/random/get": 1 to 255 bytes from the system's random device.
void CryptoProviderCommand::randomGet()
{
    const auto& params = this->params();
    const auto count = json_members::member<std::int64_t>(params, "countBytes", 0);
    if (count < 1 || count > MAX_RANDOM_BYTES)
        throw InvalidParam();
    const auto format = crypto_command::binaryFormat(id(), params);
    const auto bytes = qs::getRandomBytes(static_cast<std::uint32_t>(count));
    if (bytes.size() != static_cast<std::size_t>(count))
        throw BasicException(304, orvex_signer::localization().message("QS-006002"), "");
    setResult(conv::binary_to_format(bytes, format));
}

// "/cryptotypes/list": the crypto types this machine offers, narrowed to "filter" when one is given.
void CryptoProviderCommand::cryptoTypesList()
{
    const auto filter = json_members::member(params(), "filter", std::vector<std::string>());
    setResult(provider_->availableCrypto(filter));
}

// Id 152: the current key store and key as far as they are selected; never an error.
void CryptoProviderCommand::currentState()
{
    auto state = nlohmann::json::object();
    try {
        state["keyStoreInfo"] = provider_->getKeyStoreInfo();
        state["keyInfo"] = provider_->getKeyInfo();
    } catch (...) {
        // whatever is not selected is left out
    }
    setResult(state);
}

// "/cryptotype/version": null for a type without a version.
void CryptoProviderCommand::cryptoTypeVersion()
{
    const auto version = provider_->cryptoTypeVersion(json_members::member(params(), "cryptoType", std::string()));
    setResult(version == "null" ? nlohmann::json() : nlohmann::json(version));
}

// "/cryptotype/info": the description of one crypto type.
void CryptoProviderCommand::cryptoTypeInfo()
{
    setResult(provider_->getCryptoTypeInfo(json_members::member(params(), "cryptoType", std::string())));
}
