#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "vaviravozor/crash/CrashHandler.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/src/RequestLoop.h"

// The per-user request process: serves the local server's requests until the server stops.
int main()
{
    const std::string hostFolder = orvex_signer::installPath();
    resetLanguage();
    crash::setCrashHandler(hostFolder + "/logs/crash_vaviravozor.log",
                           crash::errorLogNotice(hostFolder + "/logs/error.log", "ORVEXSigner",
                                                 orvex_signer::localization().message("QS-011001")));
    vaviravozor(hostFolder + "/tmp");
    return 0;
}
