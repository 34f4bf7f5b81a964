#pragma once

#include "base/system/TcpConnections.h"
#include "vaviravozor/front/Process.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace email_content
{

inline constexpr char CRLF[] = "\r\n";

// Larger files stay out of the archive and out of the collectors' copies: everything is read whole
// into memory, and a server log at debug level grows without bound.
inline constexpr std::size_t MAX_ATTACHMENT_SIZE = 64u * 1024 * 1024;

// <host>/logs
std::string logsFolderPath();

// Writes text to <host>/logs/<name>.log, replacing an older file.
void writeLog(std::string_view name, std::string_view text);

// Copies the system's installation log into the logs folder as install.log.
void getInstallLog();
// Copies the crash reports of the panel, the local server and the request process from the user's
// crash-report folder into the logs folder, each under its own name.
void getDiagnosticReports();
// tcp-connections.log: one block per TCP connection of the machine.
void saveTcpConnectionsLog();
// process-list.log: one block per process.
void saveProcessListLog();
// info.log: the diagnostic text.
void writeBodyContent();

// The program a crash report's file name names ("<program>_<date>_<host>.crash", any case); "" for
// any other name.
std::string crashReportProgram(const std::string& fileName);
// The blocks of tcp-connections.log and process-list.log.
std::string tcpConnectionsText(const std::vector<detector::TcpConnection>& connections);
std::string processListText(const std::vector<process::Info>& processes);

} // namespace email_content
