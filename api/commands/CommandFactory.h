#pragma once

#include "api/commands/AbstractCommand.h"
#include "api/properties/ClientProperties.h"
#include "base/json/CommandId.h"

#include <memory>
#include <string>

class ICryptoProvider;

// Builds the command object for an id with what its class needs from the session. An id that no command
// class serves raises UnknownCommand (201).
std::unique_ptr<AbstractCommand> getCommand(json_api::CommandId id, const nlohmann::json& params,
                                            ClientProperties& properties, bool internetBankingMode,
                                            const std::shared_ptr<ICryptoProvider>& provider,
                                            const std::string& keystorePath, bool legacyMode);

// Which family serves an id, in the order the factory tries them.
enum class CommandFamily { CryptoProvider, Dialog, Pelmo2, Detector, None };
CommandFamily commandFamily(json_api::CommandId id);
