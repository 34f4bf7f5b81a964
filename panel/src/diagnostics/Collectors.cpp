/*
 * Gathers diagnostic facts into files in the logs folder, from where the attachment archive picks
 * them up. Some collectors copy existing files, namely the installation log and matching crash
 * reports; others turn a snapshot of connections or processes, or the diagnostic text, into a log.
 * The text builders are separate from the functions that take the snapshots, so they can be used
 * on given data. Writing goes through writeCollectorFile, which decides whether an existing file
 * may be replaced.
 */
#include "panel/src/diagnostics/Collectors.h"

#include "base/errors/Logger.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/fs/Paths.h"
#include "base/system/Installation.h"
#include "base/system/IpConversion.h"
#include "base/text/Encoding.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/diagnostics/EmailContent.h"
#include "panel/src/diagnostics/LogFiles.h"
#include "panel/src/diagnostics/SystemSources.h"

#include <array>
#include <cctype>

namespace email_content
{
namespace
{

// The programs whose crash reports support asks for.
constexpr std::array<std::string_view, 3> REPORTED_PROGRAMS{"QSHControlPanel", "ORVEXSignerHost",
                                                            "Vaviravozor"};

std::string dotted(std::uint32_t ip)
{
    // Address zero, as a listening socket has for its remote end, is spelled out here and does not
    // reach the converter.
    return ip == 0 ? std::string("0.0.0.0") : conv::ipToString(ip);
}

} // namespace

std::string logsFolderPath()
{
    return filesys::makePath(orvex_signer::installPath(), control_panel::OrvexSignerHost::LOGS_FOLDER_NAME);
}

void writeLog(std::string_view name, std::string_view text)
{
    writeCollectorFile(filesys::makePath(logsFolderPath(), std::string(name) + qs::LOG_EXTENSION),
                       std::vector<std::uint8_t>(text.begin(), text.end()));
}

void getInstallLog()
{
    writeCollectorFile(filesys::makePath(logsFolderPath(), "install.log"),
                       filesys::readFile(INSTALL_LOG_PATH, 0, MAX_ATTACHMENT_SIZE));
}

// For "a_b_c.crash", "crash" starts at 6, the search from 4 finds the second "_" at 3, the next
// one finds the first at 1, and the result is "a".
std::string crashReportProgram(const std::string& fileName)
{
    // What searching for "(.*)_(.*)_(.*).crash" (any case) takes as its first group, worked out directly:
    // a backtracking search needs seconds for one long name full of "_". Within the first line that
    // matches, the program is everything before the last "_" that is followed by another "_" and, at
    // least one character later, by "crash".
    for (std::size_t start = 0; start <= fileName.size();) {
        // Either line-break character ends a line, since a file name may contain them and a match
        // must not span two lines.
        std::size_t end = fileName.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = fileName.size();
        std::string line = fileName.substr(start, end - start);
        // Only the search for "crash" uses the lowered copy; the program name is cut from the
        // original line and keeps its case.
        std::string lower = line;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t crash = lower.rfind("crash");
        // The shortest match is "__" plus one character before "crash", so "crash" cannot start
        // before 3. This also keeps crash - 2 from wrapping below zero.
        if (crash != std::string::npos && crash >= 3) {
            const std::size_t second = line.rfind('_', crash - 2);
            // With the second "_" at 0 there is no room for a first one, and second - 1 would wrap
            // to npos and search the whole line.
            if (second != std::string::npos && second > 0) {
                const std::size_t first = line.rfind('_', second - 1);
                if (first != std::string::npos)
                    return line.substr(0, first);
            }
        }
        start = end + 1;
    }
    return {};
}

void getDiagnosticReports()
{
    const std::string folder = crashReportsFolderPath();
    for (const auto& entry : filesys::listFolderEntries(folder, true, false, false)) {
        const std::string program = crashReportProgram(entry.name);
        for (const auto reported : REPORTED_PROGRAMS) {
            // The comparison is exact and respects case, so a report of a program whose name
            // merely begins like a listed one is not copied.
            if (program == reported)
                writeCollectorFile(filesys::makePath(logsFolderPath(), entry.name),
                                   readRegularFile(filesys::makePath(folder, entry.diskName), MAX_ATTACHMENT_SIZE));
        }
    }
}

std::string tcpConnectionsText(const std::vector<detector::TcpConnection>& connections)
{
    std::string text;
    for (const auto& connection : connections) {
        // Each connection becomes four labelled lines closed by an empty one; no connections give
        // an empty text, which is still written as a log.
        text += "Local address:  " + dotted(connection.localIp) + ":" + std::to_string(connection.localPort) +
                CRLF;
        text += "Remote address: " + dotted(connection.remoteIp) + ":" +
                std::to_string(connection.remotePort) + CRLF;
        text += "State:          " + connection.state + CRLF;
        text += "Process ID:     " + std::to_string(connection.pid) + CRLF;
        text += CRLF;
    }
    return text;
}

std::string processListText(const std::vector<process::Info>& processes)
{
    std::string text;
    for (const auto& info : processes) {
        // The process name arrives as UTF-16 and is converted, because the log is written as plain
        // UTF-8 bytes.
        text += "Name:      " + encoding::utf16_to_utf8(info.name) + CRLF;
        text += "ID:        " + std::to_string(info.pid) + CRLF;
        text += "Parent ID: " + std::to_string(info.ppid) + CRLF;
        text += CRLF;
    }
    return text;
}

void saveTcpConnectionsLog()
{
    writeLog("tcp-connections", tcpConnectionsText(detector::tcpConnections()));
}

void saveProcessListLog()
{
    writeLog("process-list", processListText(process::list()));
}

void writeBodyContent()
{
    // body() gathers its sections on threads of their own and returns when they have finished, so
    // the log is written in one go.
    writeLog("info", body());
}

} // namespace email_content
