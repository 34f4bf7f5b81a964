#include "api/commands/CommandFactory.h"

#include "api/sessions/ORVEXSigner.h"
#include "api/state/CommandSets.h"
#include "base/errors/CommandErrors.h"
#include "commands/detector/DetectorCommand.h"

namespace
{

bool isDialogCommand(std::uint32_t id)
{
    return id >= 200 && id <= 203;
}

bool isPelmo2FileCommand(std::uint32_t id)
{
    return id >= 300 && id <= 305;
}

} // namespace

CommandFamily commandFamily(json_api::CommandId id)
{
    if (isCryptoProviderCommand(id))
        return CommandFamily::CryptoProvider;
    if (isDialogCommand(id))
        return CommandFamily::Dialog;
    if (isPelmo2FileCommand(id))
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
    case CommandFamily::CryptoProvider: // the crypto-provider command is not part of this build yet
    case CommandFamily::Dialog:         // nor the dialog command
    case CommandFamily::Pelmo2:         // nor the internet-banking file and property commands
    case CommandFamily::None:
        break;
    case CommandFamily::Detector:
        return std::make_unique<DetectorCommand>(id, params, keystorePath, ORVEXSigner::localStorage());
    }
    throw UnknownCommand();
}
