#include "commands/crypto/CryptoProviderCommand.h"

#include "api/json/Members.h"
#include "api/json/RequestParsing.h"
#include "api/random/RandomGenerator.h"
#include "base/errors/BasicException.h"
#include "base/json/BinaryFormat.h"
#include "commands/crypto/CommandParams.h"
#include "provider/csp/TovraCa.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/ICryptoProvider.h"

#include <cstdint>
#include <vector>

// "/ccom/pse": starts or feeds the key-press seeding of the current store's random generator.
void CryptoProviderCommand::ccomPse()
{
    setResult(cryptoprovider::keyPressHandle(params(), provider_));
}

// "/vizorel/fontsize": the size's low byte goes to the device; false from every other store.
void CryptoProviderCommand::setVizorelFontSize()
{
    const auto size = json_members::member<std::int64_t>(params(), "fontSize", 0);
    setResult(provider_->setTrustSignFontSize(static_cast<std::uint8_t>(size & 0xFF)));
}

// "/mactoken/confirm": the MAC token's signature over the digest and the page's attributes, as CMS.
void CryptoProviderCommand::macTokenConfirm()
{
    const auto& params = this->params();
    const auto format = crypto_command::binaryFormat(id(), params);
    const auto digest = conv::json_to_binary(params, "digest", format, true);
    const auto attributes = json_members::member(params, "attributes", std::vector<Pkcs9Attribute>());
    setResult(conv::binary_to_format(provider_->confirm(digest, attributes), format));
}

// "/tovra/ca/import": the built-in bank root certificate joins the CSP's "ROOT" store. The page asks and
// nobody is questioned; an existing copy is never replaced (the CSP's refusal is the answer).
void CryptoProviderCommand::tovraCaImport()
{
    crypto_api::importTovraCa();
    setResult(nlohmann::json::object());
}

// "/tovra/ca/find": whether the bank root certificate is in the CSP's "ROOT" store.
void CryptoProviderCommand::tovraCaFind()
{
    setResult(crypto_api::findTovraCa());
}

// "/kv_doc/crypto_pro_container/create": a CSP container on the current device; the device's refusals
// have answers of their own.
void CryptoProviderCommand::createCryptoProContainer()
{
    try {
        provider_->createCryptoProContainer();
    } catch (const InvalidTokenCPC& error) {
        throw BasicException(319, error.what(), "");
    } catch (const AlreadyInitializedTokenCPC& error) {
        throw BasicException(320, error.what(), "");
    } catch (const NoMemoryTokenCPC& error) {
        throw BasicException(321, error.what(), "");
    }
    setResult(nlohmann::json::object());
}
