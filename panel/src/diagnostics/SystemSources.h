#pragma once

#include <string>

namespace email_content
{

// The system's installation log, which the installer appends its transcript to.
extern const char* const INSTALL_LOG_PATH;
// The package database whose installed browsers the diagnostic text lists.
extern const char* const PACKAGE_STATUS_PATH;

// <home>/Library/Logs/DiagnosticReports of the real user.
std::string crashReportsFolderPath();

} // namespace email_content
