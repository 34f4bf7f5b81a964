#include "base/errors/Logger.h"
#include "base/system/CoreFiles.h"
#include "base/system/Installation.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelDialogs.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/app/ApplicationImp.h"

#include <signal.h>

#include <exception>
#include <string>

// The control panel. Its only option, "--quit" (exactly), ends every running copy of the user.
int main(int argc, char** argv)
{
    qs::keepOutOfCoreFiles();
    const std::string option = argc > 1 ? argv[1] : "";
    // The main loop takes these signals; until it runs they wait, also in every thread started since.
    const sigset_t signals = ApplicationImp::handledSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    qs::Logger::setLogPath(orvex_signer::installPath() + "/logs/panel" + qs::LOG_EXTENSION);
    int status = 0;
    try {
        control_panel::setLanguage(control_panel::getLanguage());
        if (option == "--quit")
            ApplicationImp::close();
        if (ApplicationImp::checkRunningInstance()) {
            // the running copy keeps the supervision; the server's windows come to this session
            control_panel::OrvexSignerHost::adoptSession(orvex_signer::installPath());
            return 0;
        }
        status = ApplicationImp::instance()->run(option);
    } catch (const std::exception& error) {
        control_panel::utils::showMessageBox("ORVEX Darezu", error.what(), 0, 0);
        status = 1;
    }
    ApplicationImp::release();
    return status;
}
