#include "api/commands/CommandFactory.h"

#include "api/sessions/ORVEXSigner.h"
#include "api/state/CommandSets.h"
#include "base/errors/CommandErrors.h"
#include "commands/crypto/CryptoProviderCommand.h"
#include "commands/detector/DetectorCommand.h"
#include "commands/files/Pelmo2Command.h"
#include "dialogs/command/GUICommand.h"

CommandFamily commandFamily(json_api::CommandId id)
{
    if (isCryptoProviderCommand(id))
        return CommandFamily::CryptoProvider;
    if (isGUICommand(id))
        return CommandFamily::Dialog;
    if (isPelmo2Command(id))
        return CommandFamily::Pelmo2;
    if (isDetectorCommand(id))
        return CommandFamily::Detector;
    return CommandFamily::None;
}

std::unique_ptr<AbstractCommand> getCommand(json_api::CommandId id, const nlohmann::json& params,
                                            ClientProperties& properties, bool internetBankingMode,
                                            const std::shared_ptr<ICryptoProvider>& provider,
                                            const std::string& keystorePath, bool legacyMode)
{
    switch (commandFamily(id)) {
    case CommandFamily::CryptoProvider:
        return std::make_unique<CryptoProviderCommand>(id, params, provider, properties, internetBankingMode,
                                                       legacyMode);
    case CommandFamily::Dialog:
        return std::make_unique<GUICommand>(id, params, properties);
    case CommandFamily::Pelmo2:
        return std::make_unique<Pelmo2Command>(id, params, properties);
    case CommandFamily::Detector:
        return std::make_unique<DetectorCommand>(id, params, keystorePath, ORVEXSigner::localStorage());
    case CommandFamily::None:
        break;
    }
    throw UnknownCommand();
}
