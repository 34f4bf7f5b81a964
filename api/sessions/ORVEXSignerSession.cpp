#include "api/sessions/ORVEXSignerSession.h"

#include "api/commands/CommandFactory.h"
#include "api/sessions/Clock.h"
#include "base/fs/Catalog.h"
#include "base/fs/LogLine.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/system/Random.h"
#include "base/text/Hex.h"
#include "commands/detector/DetectorCommand.h"
#include "commands/detector/EnvironmentInfo.h"
#include "devices/mactoken/MacToken.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "provider/facade/ICryptoProvider.h"

namespace
{

std::string newSessionId()
{
    return conv::bytes_to_hex(qs::getRandomBytes(16));
}

std::string_view checkedRoot(std::string_view root)
{
    if (root.size() > ORVEXSignerSession::MAX_ROOT_SIZE)
        throw BasicException(501, orvex_signer::localization().message("QS-002001"), "");
    return root;
}

} // namespace

std::string homePropertyPath()
{
    return filesys::catalog::homePropertyFile();
}

void setLibsPath(const std::string& folder)
{
    setMacTokenPkcs11Path(folder);
    setRutokenPkcs11EcpPath(folder);
    setVuDerZuvoviPkcs11Path(folder);
}

ORVEXSignerSession::ORVEXSignerSession(std::string_view root, std::string_view host, bool internetBankingMode,
                                       std::shared_ptr<ICryptoProvider> provider)
    : provider_(std::move(provider)), id_(newSessionId()),
      properties_(homePropertyPath(), true, checkedRoot(root), host, std::string(host)),
      lastActivity_(orvex_signer::sessionClockNow()), internetBankingMode_(internetBankingMode)
{
    if (id_.empty())
        throw BasicException(100, orvex_signer::localization().message("QS-001002"), "");
    setLibsPath(orvex_signer::installPath());
    try {
        properties_.transfer(filesys::catalog::userHome() + "/.pElmo3", true);
    } catch (const BasicException& error) {
        // tried again at the next open: a property file that cannot be written now fails no session
        filesys::appendLogLine(orvex_signer::installPath() + "/logs/core.log", "error", "ORVEXSignerSession",
                               std::string("the older property file could not be copied: ") + error.what());
    }
}

void ORVEXSignerSession::resetDowntime()
{
    lastActivity_ = orvex_signer::sessionClockNow();
}

JsonAnswer ORVEXSignerSession::executeCommand(const JsonCommand* command)
{
    resetDowntime();
    ScopedCounter running(busy_);
    std::string keystorePath;
    std::string addedInfo;
    if (!command->extCommandIds.empty() || isDetectorCommand(command->id)) {
        keystorePath = getFileKeystorePath(provider_);
        addedInfo = getAddedInfo(command->extCommandIds, keystorePath);
    }
    auto handler = getCommand(command->id, command->params, properties_, internetBankingMode_, provider_,
                              keystorePath, legacyMode_);
    handler->execute();
    return JsonAnswer(handler->result(), handler->error(), addedInfo);
}
