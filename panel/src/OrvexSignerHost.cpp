#include "panel/src/OrvexSignerHost.h"

#include "base/fs/DynamicLibrary.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Folders.h"
#include "base/fs/Catalog.h"
#include "base/system/Installation.h"
#include "base/system/IpConversion.h"
#include "base/system/TcpConnections.h"
#include "panel/src/DesktopOpen.h"
#include "panel/src/FollowedMaster.h"
#include "panel/src/LoginSession.h"
#include "panel/src/NginxConf.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/OrphanedWorkers.h"
#include "panel/src/PanelDialogs.h"
#include "panel/src/PanelLog.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/WindowHolds.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/ProcessClock.h"
#include "panel/src/RequestProcessEnd.h"
#include "panel/src/ScriptRun.h"
#include "panel/src/ServerReload.h"
#include "panel/src/ServerMessages.h"
#include "panel/src/ServerTexts.h"
#include "panel/src/ServerTurn.h"
#include "panel/src/diagnostics/EmailContent.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef ORVEX_SERVER_START_WAIT
#define ORVEX_SERVER_START_WAIT 30
#endif
#ifndef ORVEX_SERVER_STOP_WAIT
#define ORVEX_SERVER_STOP_WAIT 5
#endif
#ifndef ORVEX_SERVER_TURN_WAIT
#define ORVEX_SERVER_TURN_WAIT 60
#endif
#if !defined(ORVEX_DOCUMENTATION_LINK) || !defined(ORVEX_ORVEXCOM_LINK) || !defined(ORVEX_OFFER_LINK)
#error "the build names the maker's links"
#endif

namespace control_panel
{
namespace
{

constexpr char SERVER_NAME[] = "ORVEXSignerHost";
// How long a session's adoption waits for the server's reload to take effect.
constexpr auto RELOAD_LIMIT = std::chrono::seconds(5);
constexpr char START_COMMAND[] = "start.sh";
constexpr char STOP_COMMAND[] = "stop.sh";
// The launcher's record of the desktop session's display variables for the server's workers.
constexpr char SESSION_ENV_COMMAND[] = "session-env.sh";
constexpr char VAVIRAVOZOR[] = "Vaviravozor";
constexpr char PRODUCT_NAME[] = "ORVEX Darezu";
constexpr wchar_t DOCUMENTATION_LINK[] = ORVEX_DOCUMENTATION_LINK;
constexpr wchar_t ORVEXCOM_LINK[] = ORVEX_ORVEXCOM_LINK;
constexpr wchar_t OFFER_LINK[] = ORVEX_OFFER_LINK;
constexpr int START_WAIT_SECONDS = ORVEX_SERVER_START_WAIT;
constexpr int STOP_WAIT_SECONDS = ORVEX_SERVER_STOP_WAIT;
// How long a start or stop waits for the launcher's start or stop under way (the launcher's own limit).
constexpr int TURN_WAIT_SECONDS = ORVEX_SERVER_TURN_WAIT;
constexpr auto WAIT_PAUSE = std::chrono::milliseconds(500);

std::string vaviravozorFolderPath()
{
    return filesys::catalog::userHome() + "/Applications/" + PRODUCT_NAME + ".app/Contents/MacOS";
}

// The server's executable in the installation folder: what its master and workers run.
std::string serverExecutable()
{
    return orvex_signer::installPath() + "/bin/" + SERVER_NAME;
}

std::string readRecord(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool holdsFile(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Sets a flag for a scope and clears it at the end, whatever way the scope is left.
class BusyScope
{
  public:
    explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool& m_flag;
};

} // namespace

ServerError::ServerError(SERVER_STATUS status)
    : m_status(status), m_text(localization().message(status == SERVER_START ? "QSCP-006014" : "QSCP-006015"))
{
}

const char* ServerError::what() const noexcept
{
    return m_text.c_str();
}

std::uint32_t serverPid()
{
    try {
        const std::uint32_t pid = orvex_signer::hostPid();
        if (stillFollowed(pid))
            return pid;
        // followed first: a process that ends after the check is then seen to have ended
        follow(pid);
        if (pid != 0 && process::runsAs(pid, SERVER_NAME, true))
            return pid;
    } catch (...) {
    }
    follow(0);
    return 0;
}

bool isRunning()
{
    // Workers whose master was killed run no server: they end with it, and a start ends any that stay.
    return serverPid() != 0;
}

std::shared_ptr<OrvexSignerHost> OrvexSignerHost::m_orvexSignerHost;

std::shared_ptr<OrvexSignerHost> OrvexSignerHost::instance()
{
    if (!m_orvexSignerHost)
        m_orvexSignerHost = std::make_shared<OrvexSignerHost>([] { return loginSessionId(); });
    return m_orvexSignerHost;
}

std::shared_ptr<OrvexSignerHost> OrvexSignerHost::instanceWithoutStart()
{
    if (!m_orvexSignerHost)
        m_orvexSignerHost = std::make_shared<OrvexSignerHost>([] { return loginSessionId(); }, false);
    return m_orvexSignerHost;
}

OrvexSignerHost::OrvexSignerHost(const SessionSource& currentSession, bool start)
    : m_host(orvex_signer::installPath())
{
    {
        BusyScope busy(m_busy);
        std::remove(path("lastsid").c_str());
        const std::uint32_t current = currentSession();
        const auto stored = readProperty(QS_USER_LAST_SID);
        if (!stored || !stored->is_number_unsigned() || stored->get<std::uint64_t>() > UINT32_MAX) {
            setLastSidProperty(current);
        } else if (stored->get<std::uint64_t>() != current) {
            setLastSidProperty(current);
            if (isRunning())
                serverStop();
        }
        if (start)
            startInSession();
    }
}

void OrvexSignerHost::startInSession()
{
    const bool wasRunning = serverPid() != 0;
    serverStart();
    if (wasRunning) {
        BusyScope busy(m_busy);
        adoptSession(m_host);
    }
}

// A server started in an earlier session still shows dialogs on that session's display (gone after a
// log-out, or another user's): the launcher's record of the session is written again from this
// process's environment. Its workers read it on a reload; the request process, started by a worker of
// the old configuration, keeps the old display until it is started again.
void OrvexSignerHost::adoptSession(const std::string& hostFolder)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
        return;
    const auto inHost = [&hostFolder](const std::string& name) { return hostFolder + "/" + name; };
    const std::string record = inHost("conf/env/") + std::to_string(::getuid()) + ".conf";
    const std::string before = readRecord(record);
    if (!runScript(inHost(SESSION_ENV_COMMAND)) || readRecord(record) == before)
        return;
    const std::uint32_t requestProcess = installationRequestProcess(hostFolder);
    const std::vector<ServerWorker> formerWorkers = servingWorkers(serverPid());
    if (!runScript(inHost(SERVER_NAME), {"-s", "reload"}))
        return;
    // A worker of the former configuration that took a request after the request process ended would
    // start the next one with the former session's display: the request process goes once they take
    // no more (a reload that does not come about leaves it to go after the limit, as before).
    awaitWorkersRetired(formerWorkers, RELOAD_LIMIT);
    endRequestProcessSeenBefore(hostFolder, requestProcess);
}

void OrvexSignerHost::serverStart()
{
    if (m_awaiting)
        return;
    BusyScope busy(m_busy);
    runServer(SERVER_START, [this] {
        // Workers left by a killed master hold the port: a new server would move to another one.
        stopOrphanedWorkers(serverExecutable(), serverPid());
        std::uint32_t pid = 0;
        try {
            pid = orvex_signer::hostPid();
        } catch (...) {
        }
        try {
            if (process::isRunning(SERVER_NAME, true, pid))
                return false;
        } catch (...) {
        }
        std::remove(path("nginx.pid").c_str());
        return true;
    });
}

void OrvexSignerHost::serverStop()
{
    // (workers that outlived their master, e.g. stopped ones, are ended by a stop as well)
    if (m_awaiting || (!isRunning() && orphanedWorkers(serverExecutable(), 0).empty()))
        return;
    BusyScope busy(m_busy);
    runServer(SERVER_STOP, [this] {
        stopOrphanedWorkers(serverExecutable(), serverPid());
        return serverPid() != 0;
    });
}

bool OrvexSignerHost::listening() const
{
    try {
        const std::uint32_t pid = serverPid();
        if (pid == 0)
            return false;
        detector::getTcpConnectionByPid(process::getChildPid(pid));
        return true;
    } catch (...) {
        return false;
    }
}

void OrvexSignerHost::stopAfterTimeout()
{
    std::remove(path("nginx.pid").c_str());
    // every server process of this installation (none of another one's, or of the same name)
    stopOrphanedWorkers(serverExecutable(), 0);
}

void OrvexSignerHost::runServer(SERVER_STATUS status)
{
    runServer(status, nullptr);
}

void OrvexSignerHost::runServer(SERVER_STATUS status, const std::function<bool()>& firstSteps)
{
    m_address.clear();
    m_port.clear();
    // The work touches only the scripts, the pid file and the process table: it may run on a thread
    // of its own while the panel goes on. Its steps that kill server processes or remove the pid file
    // wait for their turn, so that they never meet a start or stop of the launcher under way.
    std::optional<std::string> failure;
    const auto work = [this, status, &firstSteps, &failure] {
        try {
            if (firstSteps) {
                const ServerTurn turn(path(CONF_FOLDER_NAME), TURN_WAIT_SECONDS);
                if (!firstSteps())
                    return;
            }
            if (!isInstalled()) {
                failure = localization().message("QSCP-006018", PRODUCT_NAME);
                return;
            }
            if (!runScript(path(status == SERVER_START ? START_COMMAND : STOP_COMMAND)))
                throw ServerError(status);
            const bool done = waitFor(status == SERVER_START ? START_WAIT_SECONDS : STOP_WAIT_SECONDS, [&] {
                std::this_thread::sleep_for(WAIT_PAUSE);
                return status == SERVER_START ? listening() : !isRunning();
            });
            if (!done && status == SERVER_STOP) {
                const ServerTurn turn(path(CONF_FOLDER_NAME), TURN_WAIT_SECONDS);
                stopAfterTimeout();
            }
        } catch (const ServerTurnTimeout& error) {
            logPanelError("OrvexSignerHost::runServer", error.what());
            failure = ServerError(status).what();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    };
    m_starting = status == SERVER_START;
    runAwaited(work);
    m_starting = false;
    if (failure)
        showServerMessage(*failure);
}

void OrvexSignerHost::runAwaited(const std::function<void()>& work)
{
    int done[2] = {-1, -1};
    if (!m_waiter || ::pipe2(done, O_CLOEXEC) != 0) {
        work();
        return;
    }
    std::thread worker;
    try {
        worker = std::thread([&work, signal = done[1]] {
            work();
            const char byte = 1;
            while (::write(signal, &byte, 1) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error&) {
        ::close(done[0]);
        ::close(done[1]);
        work();
        return;
    }
    m_awaiting = true;
    m_waiter(done[0]);
    // The waiter may return early (the panel quits): the work is bounded by the script and the wait.
    worker.join();
    ::close(done[0]);
    ::close(done[1]);
    m_awaiting = false;
}

bool OrvexSignerHost::isInstalled()
{
    try {
        const auto hostFiles = filesys::listFolderFiles(m_host, true, false, false);
        if (hostFiles.empty() || !holdsFile(hostFiles, SERVER_NAME))
            return false;
        if (!holdsFile(filesys::listFolderFiles(vaviravozorFolderPath(), true, false, false), VAVIRAVOZOR))
            return false;
        if (!holdsFile(filesys::listFolderFiles(path(CONF_FOLDER_NAME), true, false, false), CONFIG_FILE_NAME))
            return false;
        if (holdsFile(filesys::listFolderFiles(m_host, false, true, false), LOGS_FOLDER_NAME))
            return true;
        return ::mkdir(path(LOGS_FOLDER_NAME).c_str(), 0775) == 0;
    } catch (...) {
        return false;
    }
}

OrvexSignerHost::Info OrvexSignerHost::info()
{
    if (m_busy) {
        Info busy;
        busy.starting = m_starting;
        return busy;
    }
    const std::uint32_t pid = serverPid();
    if (pid == 0) {
        m_address.clear();
        m_port.clear();
        return {};
    }
    // (a server in its first second runs as well: its age reads 0)
    const std::int64_t age = followedAge(pid);
    const std::int64_t seconds = age >= 0 ? age : operatingTime(pid);
    if (m_address.empty() || m_port.empty()) {
        try {
            // the listening socket: the master's first child holds it
            const auto connection = detector::getTcpConnectionByPid(process::getChildPid(pid));
            m_address = conv::ipToString(connection.localIp);
            m_port = std::to_string(connection.localPort);
        } catch (...) {
            return {};
        }
    }
    return {true, uptimeText(seconds), m_port, m_address};
}

void OrvexSignerHost::browseFolder(const std::string& folder)
{
    // the opener is not waited for here: the panel answers while it runs
    if (!utils::browseToFolder(folder, [failed = m_openFailed] { *failed = true; }))
        showServerMessage(localization().message("QSCP-006017"));
}

void OrvexSignerHost::tellFailedOpen()
{
    if (m_openFailed->exchange(false))
        showServerMessage(localization().message("QSCP-006017"));
}

void OrvexSignerHost::browseLogsFolder()
{
    browseFolder(path(LOGS_FOLDER_NAME));
}

void OrvexSignerHost::clearCache()
{
    if (!utils::showQuestionDialog(PRODUCT_NAME, localization().message("QSCP-006024")))
        return;
    bool cleared = false;
    try {
        const DynamicLibrary library(m_host + "/" + dll::makeLibraryName("ORVEXSigner"));
        using ClearCache = int (*)();
        cleared = reinterpret_cast<ClearCache>(library.getFunction("QS_clearCache"))() != 0;
    } catch (...) {
    }
    showServerMessage(localization().message(cleared ? "QSCP-006105" : "QSCP-006103"));
}

void OrvexSignerHost::setLoglevel()
{
    if (m_awaiting)
        return;
    NginxConf conf;
    const std::uint8_t result = conf.applyChooseLogLevel();
    if (result == NginxConf::WRITTEN) {
        BusyScope busy(m_busy);
        if (isRunning()) {
            runServer(SERVER_STOP);
            runServer(SERVER_START);
        }
    } else if (result == NginxConf::FAILED) {
        // a file that was read and could not be written says which write failed and why
        showServerMessage(conf.writeFailure().empty() ? localization().message("QSCP-006101")
                                                      : conf.writeFailure());
    }
}

void OrvexSignerHost::openZipWithInfo()
{
    std::string folder = path(TEMP_FOLDER_NAME);
    try {
        email_content::makeZipFileWithAttachments(true);
    } catch (const filesys::WriteFileError& error) {
        // No archive to find in its folder: the user is told, and the logs are shown instead.
        showServerMessage(error.what());
        folder = path(LOGS_FOLDER_NAME);
    } catch (const std::exception&) {
        folder = path(LOGS_FOLDER_NAME);
    }
    browseFolder(folder);
}

void OrvexSignerHost::openDocumentation()
{
    utils::openHyperlink(DOCUMENTATION_LINK);
}

void OrvexSignerHost::openOrvexcom()
{
    utils::openHyperlink(ORVEXCOM_LINK);
}

void OrvexSignerHost::openOffer()
{
    utils::openHyperlink(OFFER_LINK);
}

void OrvexSignerHost::openTestWebpage()
{
    // A stopped server has no address to open.
    const std::string port = info().port;
    if (!port.empty())
        utils::openHyperlink(getLink(port));
}

namespace
{

// The failure's message with its cause below it, where the cause is known.
void showFailure(const char* code, const std::optional<std::string>& cause)
{
    showServerMessage(localization().message(code) + (cause ? "\n" + *cause : std::string()));
}

} // namespace

void OrvexSignerHost::clearSavedPasswords()
{
    try {
        ORVEXSigner::instance()->clearSavedPasswords();
    } catch (const std::exception& error) {
        showFailure("QSCP-006106", error.what());
        return;
    } catch (...) {
        showFailure("QSCP-006106", std::nullopt);
        return;
    }
    if (const auto failure = queuePanelCommand(17))
        showFailure("QSCP-006106", failure);
}

void OrvexSignerHost::liftWindowHolds()
{
    if (const auto failure = control_panel::liftWindowHolds())
        showFailure("QSCP-006109", failure);
}

std::shared_ptr<Command> createServerCommand(COMMAND_ID id)
{
    using Method = void (OrvexSignerHost::*)();
    static const std::map<COMMAND_ID, Method> methods{
        {START_SERVER, &OrvexSignerHost::serverStart},
        {STOP_SERVER, &OrvexSignerHost::serverStop},
        {BROWSE_LOGS_FOLDER, &OrvexSignerHost::browseLogsFolder},
        {CLEAR_CACHE, &OrvexSignerHost::clearCache},
        {SET_LOG_LEVEL, &OrvexSignerHost::setLoglevel},
        {OPEN_ZIP_WITH_INFO, &OrvexSignerHost::openZipWithInfo},
        {REPORT_PROBLEM, &OrvexSignerHost::reportProblem},
        {OPEN_DOCUMENTATION, &OrvexSignerHost::openDocumentation},
        {OPEN_ORVEXCOM, &OrvexSignerHost::openOrvexcom},
        {OPEN_OFFER, &OrvexSignerHost::openOffer},
        {OPEN_TEST_WEBPAGE, &OrvexSignerHost::openTestWebpage},
        {CLEAR_SAVED_PASSWORDS, &OrvexSignerHost::clearSavedPasswords},
        {LIFT_WINDOW_HOLDS, &OrvexSignerHost::liftWindowHolds},
    };
    const auto found = methods.find(id);
    if (found == methods.end())
        throw std::logic_error("unknown server command id");
    const auto host = OrvexSignerHost::instance();
    const Method method = found->second;
    return std::make_shared<SimpleCommand<OrvexSignerHost>>(id, host.get(),
                                                            [method](OrvexSignerHost& target) { (target.*method)(); });
}

} // namespace control_panel
