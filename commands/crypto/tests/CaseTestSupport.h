/*
 * Runs one crypto command to its end on the provider the caller passes, then copies its result and
 * its error's code, text and data into a plain struct, so that a test or benchmark can check the
 * answer without a session.
 */
#pragma once

#include "api/properties/ClientProperties.h"
#include "commands/crypto/CryptoProviderCommand.h"
#include "provider/facade/ICryptoProvider.h"

#include <nlohmann/json.hpp>

#include <memory>

// One command run to its answer on any provider, in either session mode.
struct CaseAnswer {
    nlohmann::json result;
    // Stays 0 when the command ends without an error.
    int code = 0;
    std::string message;
    std::string data;
};

inline CaseAnswer runCase(std::uint32_t id, const nlohmann::json& params, std::shared_ptr<ICryptoProvider> provider,
                          bool internetBanking = false)
{
    static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "bank.example", "");
    CryptoProviderCommand command(json_api::CommandId(id), params, std::move(provider), properties, internetBanking,
                                  false);
    command.execute();
    return {command.result(), command.error().code(), command.error().what(), command.error().data()};
}
