/*
 * Writes an error line to the panel's log; building the path and appending share one guard, so
 * neither can throw into the caller.
 */
#include "panel/src/PanelLog.h"

#include "base/fs/LogLine.h"
#include "base/system/Installation.h"

namespace control_panel
{

void logPanelError(std::string_view scope, std::string_view text)
{
    try {
        filesys::appendLogLine(orvex_signer::installPath() + "/logs/panel.log", "error", scope, text);
    } catch (...) {
    }
}

} // namespace control_panel
