/*
 * Names where the diagnostics read system data: two paths set by build macros, one below the
 * user's home.
 */
#include "panel/src/diagnostics/SystemSources.h"

#include "base/fs/Catalog.h"

namespace email_content
{

const char* const INSTALL_LOG_PATH = ORVEX_INSTALL_LOG;
const char* const PACKAGE_STATUS_PATH = ORVEX_PACKAGE_STATUS;

std::string crashReportsFolderPath()
{
    return filesys::catalog::userHome() + "/Library/Logs/DiagnosticReports";
}

} // namespace email_content
