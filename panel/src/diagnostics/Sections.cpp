/*
 * Builds the sections of the diagnostic text, each as one UTF-8 string. Headings come from the
 * panel's message catalogue, whose encoding text() converts, and the values come from the server
 * host, the core library and the system detectors. osInfoText and browsersText only format what
 * they are given, while getOsInfo and getBrowsersInformation fetch the data for them. An exception
 * here costs body() just the section concerned, since it ignores failed tasks.
 */
#include "panel/src/diagnostics/Sections.h"

#include "base/l10n/Replace.h"
#include "base/system/DetectorErrors.h"
#include "base/system/Installation.h"
#include "base/system/Network.h"
#include "base/system/OsInfo.h"
#include "base/text/Encoding.h"
#include "base/text/LocalInfo.h"
#include "base/text/Strings.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/diagnostics/BrowserVersions.h"
#include "panel/src/diagnostics/Collectors.h"
#include "panel/src/diagnostics/SystemSources.h"

#include <sys/utsname.h>

namespace email_content
{
namespace
{

// A bare newline, unlike the CRLF used between the other parts; getCommonInfo and indentedList
// write their first indent by hand after a CRLF.
constexpr char INDENTED_LINE[] = "\n    ";

std::string text(const char* key)
{
    return encoding::cp1251_to_utf8(control_panel::localization().message(key));
}

// A heading, CRLF, then the items, each on its own indented line.
std::string indentedList(const char* heading, const std::vector<std::string>& items)
{
    // The separator stands only between items, so the first needs its own indent: items "a" and
    // "b" give the heading, CRLF, "    a\n    b".
    return text(heading) + CRLF + "    " + qs::join(items, INDENTED_LINE);
}

} // namespace

std::string getUtf8Text(const char* key, const char* a1, const char* a2, const char* a3, const char* a4,
                        const char* a5)
{
    // The template is converted before it is filled: the arguments are UTF-8 already.
    return qs::replace(text(key), a1, a2, a3, a4, a5);
}

std::string getCommonInfo()
{
    // The state is taken once, so port, address and running flag come from the same call.
    const auto info = control_panel::OrvexSignerHost::instance()->info();
    std::string result;
    result += text("QSCP-005002") + " " + control_panel::ORVEXSigner::getVersion() + CRLF;
    result += text("QSCP-005004") + " " + info.port + CRLF;
    result += text("QSCP-005005") + " " + info.address + CRLF;
    result += text("QSCP-005006") + " " + text(info.running ? "QSCP-000009" : "QSCP-000010") + CRLF + CRLF;
    result += text("QSCP-005012") + CRLF + control_panel::ORVEXSigner::getInstallId() + CRLF + CRLF;
    result += text("QSCP-008001") + orvex_signer::installPath() + CRLF + CRLF;
    result += text("QSCP-008002") + qs::userName();
    // The administrator note is appended straight to the user name, and the line break follows in
    // either case.
    if (detector::getOsCommonInfo().isAdmin)
        result += text("QSCP-008003");
    result += std::string(CRLF) + CRLF;
    result += text("QSCP-008016") + CRLF + "    " + control_panel::ORVEXSigner::getCrashInfo();
    return result;
}

std::string getProxySettings()
{
    const auto settings = detector::getProxySettings();
    // A dash stands in for an empty value, so the filled template shows that nothing is set.
    const std::string server = settings.proxy.empty() ? "-" : settings.proxy;
    const std::string exceptions = settings.exceptions.empty() ? "-" : settings.exceptions;
    return getUtf8Text("QSCP-008007", text(settings.valid ? "QSCP-008011" : "QSCP-008012").c_str(),
                       server.c_str(), exceptions.c_str());
}

std::string osInfoText(std::string_view system, std::string_view release, std::string_view machine)
{
    const std::string name(system);
    const std::string version(release);
    // The bit width is always passed as "64"; the real machine type matters only in the correction
    // below.
    std::string line = getUtf8Text("QSCP-008004", name.c_str(), version.c_str(), "64", "", "");
    constexpr std::string_view INTEL = "x64";
    // A line ending in "x64" ends in "arm64" on aarch64: the last three characters are replaced. A
    // catalogue text with another ending stays as it is.
    if (machine == "aarch64" && qs::endWith(line, INTEL))
        line.replace(line.size() - INTEL.size(), INTEL.size(), "arm64");
    return line;
}

std::string getOsInfo()
{
    const auto os = detector::getOsCommonInfo();
    struct utsname names {
    };
    // uname supplies only the machine type, but without it the line could name the wrong
    // architecture, so a failure gives up the whole section.
    if (::uname(&names) != 0)
        throw detector::InternalError();
    return osInfoText(os.type, os.version, names.machine);
}

std::string browsersText(const std::map<std::string, std::string>& versions)
{
    std::string result = text("QSCP-008008");
    for (const auto& [name, version] : versions) {
        // Names come in the map's alphabetical order, each on its own line as in "\n    Firefox
        // 115.0"; an entry without a version is skipped.
        if (!version.empty())
            result += INDENTED_LINE + name + " " + version;
    }
    return result;
}

std::string getBrowsersInformation()
{
    return browsersText(installedBrowsers(PACKAGE_STATUS_PATH));
}

std::string getAvailableCryptoText()
{
    return indentedList("QSCP-008014", control_panel::ORVEXSigner::instance()->getAvailableCryptoNames());
}

std::string getListReaders()
{
    return indentedList("QSCP-008015", control_panel::ORVEXSigner::instance()->getListReaders());
}

} // namespace email_content
