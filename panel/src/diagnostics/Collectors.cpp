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
#include "panel/src/diagnostics/SystemSources.h"

#include <array>
#include <regex>

namespace email_content
{
namespace
{

// The programs whose crash reports support asks for.
constexpr std::array<std::string_view, 3> REPORTED_PROGRAMS{"QSHControlPanel", "ORVEXSignerHost", "Vaviravozor"};

void copyCapped(const std::string& source, const std::string& target)
{
    filesys::writeFile(target, filesys::readFile(source, 0, MAX_ATTACHMENT_SIZE));
}

std::string dotted(std::uint32_t ip)
{
    return ip == 0 ? std::string("0.0.0.0") : conv::ipToString(ip);
}

} // namespace

std::string logsFolderPath()
{
    return filesys::makePath(orvex_signer::installPath(), control_panel::OrvexSignerHost::LOGS_FOLDER_NAME);
}

void writeLog(std::string_view name, std::string_view text)
{
    filesys::writeFile(logsFolderPath(), std::string(name) + qs::LOG_EXTENSION, text);
}

void getInstallLog()
{
    copyCapped(INSTALL_LOG_PATH, filesys::makePath(logsFolderPath(), "install.log"));
}

std::string crashReportProgram(const std::string& fileName)
{
    static const std::regex pattern("(.*)(_)(.*)(_)(.*)(.crash)", std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    return std::regex_search(fileName, match, pattern) ? match[1].str() : std::string();
}

void getDiagnosticReports()
{
    const std::string folder = crashReportsFolderPath();
    for (const auto& entry : filesys::listFolderEntries(folder, true, false, false)) {
        const std::string program = crashReportProgram(entry.name);
        for (const auto reported : REPORTED_PROGRAMS) {
            if (program == reported)
                copyCapped(filesys::makePath(folder, entry.diskName), filesys::makePath(logsFolderPath(), entry.name));
        }
    }
}

std::string tcpConnectionsText(const std::vector<detector::TcpConnection>& connections)
{
    std::string text;
    for (const auto& connection : connections) {
        text += "Local address:  " + dotted(connection.localIp) + ":" + std::to_string(connection.localPort) + CRLF;
        text += "Remote address: " + dotted(connection.remoteIp) + ":" + std::to_string(connection.remotePort) + CRLF;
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
    writeLog("info", body());
}

} // namespace email_content
