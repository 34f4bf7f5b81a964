#include "base/errors/Logger.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "panel/src/Application.h"
#include "vaviravozor/front/CoreBinding.h"

#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

// The control panel. Its only option, "--quit", ends every running copy of the user.
int main(int argc, char** argv)
{
    const std::string option = argc > 1 ? argv[1] : "";
    // The end request is taken by the run loop, also when it arrives while the panel starts.
    const sigset_t signals = ApplicationImp::endSignals();
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    try {
        qs::Logger::setLogPath(orvex_signer::installPath() + "/logs/panel" + qs::LOG_EXTENSION);
        setLanguageOfCatalogues(orvex_signer::language());
        if (option == "--quit")
            ApplicationImp::close();
        if (ApplicationImp::checkRunningInstance())
            return 0;
        ApplicationImp application;
        return application.run(option);
    } catch (const std::exception& error) {
        utils::showMessageBox("ORVEX Darezu", error.what(), 0, 0);
        std::fprintf(stderr, "ORVEX Darezu: %s\n", encoding::cp1251_to_utf8(error.what()).c_str());
        return 1;
    }
}
