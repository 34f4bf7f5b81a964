// Drives the supervisor for the real-server test: makes the one supervisor (which starts the
// server), then runs each argument in turn and prints what it finds, one line each:
//   info      running=0|1 port=P address=A uptime=U
//   stop      runs the stop command
//   level N   chooses level N (0 error, 1 info, 2 debug) and runs the log-level command
//   noauto    switches port auto-selection off
//   passwords runs the saved-password command
//   lift      runs the command that lets held windows show
//   get KEY   the stored value of a global property as JSON, or "none"
//   body      the diagnostic text that info.log receives, as it stands

#include "base/l10n/Language.h"
#include "panel/src/NginxConf.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/diagnostics/EmailContent.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    using namespace control_panel;
    localization().setLanguage(Language::EN);
    const auto host = OrvexSignerHost::instance();
    for (int index = 1; index < argc; ++index) {
        const std::string action = argv[index];
        if (action == "info") {
            const auto info = host->info();
            std::printf("running=%d port=%s address=%s uptime=%s\n", info.running ? 1 : 0, info.port.c_str(),
                        info.address.c_str(), info.uptime.c_str());
        } else if (action == "stop") {
            createServerCommand(STOP_SERVER)->execute();
        } else if (action == "level" && index + 1 < argc) {
            NginxConf::setChooseLogLevel(static_cast<std::uint8_t>(std::atoi(argv[++index])));
            createServerCommand(SET_LOG_LEVEL)->execute();
        } else if (action == "noauto") {
            setPortAutoSelect(false);
        } else if (action == "passwords") {
            createServerCommand(CLEAR_SAVED_PASSWORDS)->execute();
        } else if (action == "lift") {
            createServerCommand(LIFT_WINDOW_HOLDS)->execute();
        } else if (action == "get" && index + 1 < argc) {
            const auto value = readProperty(argv[++index]);
            std::printf("%s\n", value ? value->dump().c_str() : "none");
        } else if (action == "body") {
            std::fputs(email_content::body().c_str(), stdout);
        } else {
            return 2;
        }
    }
    return 0;
}
