#pragma once

#include "api/properties/ClientProperties.h"
#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "commands/crypto/CryptoProviderCommand.h"
#include "commands/testing/FakeCryptoProvider.h"
#include "crypto/gost/IcryptoErrors.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/cms/CmsErrors.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/CpTexts.h"

#include <memory>

// Switches every catalogue a crypto-provider answer can draw from.
inline void setAllLanguages(Language language)
{
    for (const Localization* catalogue :
         {&qs::localization(), &asn1::localization(), &x509::localization(), &pkcs::localization(),
          &icrypto::localization(), &cp::localization(), &orvex_signer::localization()})
        catalogue->setLanguage(language);
}

// A command built directly on a scripted provider, the way the session's factory builds it.
inline CryptoProviderCommand cryptoCommand(std::uint32_t id,
                                           const std::shared_ptr<fake::FakeCryptoProvider>& provider,
                                           bool legacyMode = false,
                                           const nlohmann::json& params = nlohmann::json::object())
{
    // The session's host is the page's origin, which the PIN and password windows name.
    static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "bank.example",
                                             "https://bank.example");
    return CryptoProviderCommand(json_api::CommandId(id), params, provider, properties, false, legacyMode);
}

// What a finished command answered; the command itself cannot be copied.
struct CommandAnswer {
    BasicException error_;
    nlohmann::json result_;
    const BasicException& error() const { return error_; }
    const nlohmann::json& result() const { return result_; }
};

// A device in a reader, as the provider describes it.
inline KeyStoreInfo tokenStore(std::string shortName = "Rutoken", std::string id = "0A1B")
{
    KeyStoreInfo info;
    info.type = 0;
    info.id = std::move(id);
    info.chipType = "rutoken";
    info.shortName = std::move(shortName);
    return info;
}
