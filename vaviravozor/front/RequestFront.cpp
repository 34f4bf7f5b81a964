#include "vaviravozor/front/RequestFront.h"

#include "base/errors/CommandErrors.h"
#include "base/json/BinaryFormat.h"
#include "base/json/JsonCommand.h"
#include "base/json/JsonParse.h"
#include "base/json/RestApi.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "vaviravozor/front/CommandProcessing.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/LocalOrigin.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/front/SameUser.h"
#include "vaviravozor/update/Update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace orvex_signer
{

std::atomic<bool> shutdownInProgress{false};
DeadlineMutex m_updateMutex;
ActiveCommandCounter activeCommands;

namespace
{

// Counts a command from its start to its end, whatever way it leaves.
class ActiveCommand
{
  public:
    ActiveCommand() { ++activeCommands.m_value; }
    ~ActiveCommand() { --activeCommands.m_value; }
    ActiveCommand(const ActiveCommand&) = delete;
    ActiveCommand& operator=(const ActiveCommand&) = delete;
};

bool isForbiddenCode(std::uint16_t code)
{
    return code == 206 || code == 209 || code == 210 || code == 211;
}

// A page served from this machine (any loopback or unspecified address, however it is spelt, or a
// name that reaches one) is no bank's page.
void refuseOrigin(const std::string& origin)
{
    const auto& texts = localization();
    if (origin == "null")
        throw CommandIsForbidden(texts.message("QS-008003", "null"), 206);
    if (const auto local = front::localOriginHost(origin))
        throw CommandIsForbidden(texts.message("QS-008004", local->c_str()), 206);
}

bool isRefusedOrigin(const std::string& origin)
{
    return origin == "null" || front::localOriginHost(origin).has_value();
}

// The server's master, whose socket the browser's connection must reach. While an upgrade switches the
// server's executables its pid file is renamed for a moment: the page is told that the service is
// restarting, as every page is once the switch is done.
std::uint32_t serverPid()
{
    try {
        return hostPid();
    } catch (...) {
        throw ShutdownInProgressError();
    }
}

bool isEmptyRequest(bool hasBody, const std::string& origin, const std::string& uri)
{
    return !hasBody && origin.empty() && uri == "/";
}

// Runs the command through the core library loaded into this process.
void runInProcess(const JsonCommand& command, JsonAnswer* answer, std::string* sessionId)
{
    const auto library = get();
    const auto coreTransmit = reinterpret_cast<CoreTransmit>(library->getFunction("transmit"));
    if (coreTransmit(&command, answer) != 0)
        throw BasicException(202, localization().message("QS-006002"), "");
    if (command.id == json_api::SESSIONS_OPEN && answer->result.is_string()) {
        *sessionId = answer->result.get<std::string>();
        resetLanguage();
    }
}

// The update lock, waited for until the request's deadline at most: a request that an update holds
// up beyond its limit is told that the service does not answer, and never carried out.
std::unique_lock<DeadlineMutex> passUpdateLock(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_updateMutex, std::defer_lock);
    if (!lock.try_lock_until(deadline))
        throw mac::RequestProcessSilent(mac::RequestProcessSilent::Request::NOT_BEGUN);
    return lock;
}

// The self-update, in the worker under the update lock once no other command runs; in the request
// process it only lets go of the core library that the update replaced. *installing is set once
// this request's update begins (an update that waited behind another one that restarted the
// server is refused as every later request is). Another update, and the commands under way, are
// waited for until the request's deadline at most.
void runUpdate(const JsonCommand& command, const std::string& origin,
               const detector::BrowserConnection* connection, bool inVaviravozor, bool* installing,
               std::chrono::steady_clock::time_point deadline)
{
    const auto lock = passUpdateLock(deadline);
    if (inVaviravozor) {
        release();
        return;
    }
    if (shutdownInProgress)
        throw ShutdownInProgressError();
    while (activeCommands.m_value != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw mac::RequestProcessSilent(mac::RequestProcessSilent::Request::NOT_BEGUN);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto archive = conv::json_to_binary(command.params, "archive", "hex", false);
    const auto signature = conv::json_to_binary(command.params, "sign", "hex", false);
    *installing = true;
    update::updateHost(archive, signature, shutdownInProgress);
    if (!shutdownInProgress) {
        const std::string request = nlohmann::json{{"params", nullptr}}.dump();
        mac::commandProcessing(request, origin, connection,
                               std::string(rest_api::versions::V1) + rest_api::UPDATE);
    }
    release();
}

// The listener is looked for among the sockets of the master that the pid file names. A worker whose
// master was killed finds none there until it ends with its master: its requests are told that the
// service stops, not that another user started it.
bool serverGone()
{
    try {
        const std::uint32_t master = hostPid();
        return master == 0 || !process::isRunning(master) || !isSameUserPid(master);
    } catch (...) {
        return true;
    }
}

void startAnewWhenGone(std::chrono::steady_clock::time_point deadline) noexcept
{
    try {
        front::ensureVaviravozorRuns(deadline);
    } catch (...) {
        // the next request tries again
    }
}

void setError(JsonAnswer* answer, const BasicException& error)
{
    answer->error = BasicException(error.code(), error.what(), error.data());
}

} // namespace

TransmitResult transmit(std::string_view data, const std::string& origin,
                        const detector::BrowserConnection* connection, const std::string& uri,
                        bool inVaviravozor, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    const auto answerBy = deadline.value_or(std::chrono::steady_clock::now() + mac::ANSWER_PATIENCE);
    JsonAnswer answer;
    std::string requestId, tabId, sessionId;
    std::int64_t status = 200;
    bool installing = false;
    try {
        const bool same = detector::isSameUser(connection, serverPid());
        const bool stopping = !same && serverGone();
        if (isEmptyRequest(!data.empty(), origin, uri)) {
            localization().setLanguage(language());
            const char* code = same ? "QS-008009" : stopping ? "QS-008002" : "QS-008001";
            return {200, encoding::cp1251_to_utf8(localization().message(code))};
        }
        if (stopping)
            throw ShutdownInProgressError();
        if (!same)
            throw CommandIsForbidden(localization().message("QS-008001"), 102);
        refuseOrigin(origin);
        if (shutdownInProgress)
            throw ShutdownInProgressError();

        const JsonCommand command(data, origin, uri);
        requestId = command.requestId;
        tabId = command.tabId;
        sessionId = command.sessionInfo.sessionId;

        if (command.id == json_api::PLUGININFO)
            waitRemoveOldFile(host::nginxConfFolder());
        // (the request process itself is the one that runs)
        if (!inVaviravozor)
            front::ensureVaviravozorRuns(answerBy);

        if (command.id == json_api::UPDATE) {
            runUpdate(command, origin, connection, inVaviravozor, &installing, answerBy);
        } else {
            (void)passUpdateLock(answerBy);
            // An update that ended while this command waited has stopped the request process.
            if (shutdownInProgress)
                throw ShutdownInProgressError();
            ActiveCommand counted;
            if (connection == nullptr || inVaviravozor) {
                runInProcess(command, &answer, &sessionId);
            } else {
                // A forwarded answer is already complete, ids and all.
                return {200, mac::commandProcessing(data, origin, connection, uri, answerBy)};
            }
        }
    } catch (const CommandIsForbidden& error) {
        setError(&answer, error);
        status = 403;
    } catch (const ipc::WaitTimedOut& error) {
        // This request alone waited too long; the queues work, and the request process may still be
        // busy with it. Reloading the server would cut off every other page's requests.
        setError(&answer, error);
    } catch (const ipc::MessageQueueError& error) {
        // A full or forbidden queue table, or a lack of memory, fails this request alone: the next
        // one tries again. Only a request process that has gone is started anew; the server's workers
        // stay, with every other page's requests in flight.
        setError(&answer, error);
        if (!inVaviravozor)
            startAnewWhenGone(answerBy);
    } catch (const BasicException& error) {
        setError(&answer, error);
    } catch (const std::exception& error) {
        answer.error = BasicException(200, error.what(), "");
    } catch (...) {
        answer.error = BasicException(200, localization().message("QS-006002"), "");
    }

    if (isForbiddenCode(answer.error.code()))
        status = 403;
    nlohmann::json body;
    to_json(body, answer);
    if (!requestId.empty())
        body["requestId"] = requestId;
    if (!tabId.empty())
        body["tabId"] = tabId;
    if (!sessionId.empty())
        body["sessionId"] = sessionId;
    return {status, json_text::dump(body), installing && shutdownInProgress};
}

TransmitResult errorAnswer(const BasicException& error)
{
    JsonAnswer answer;
    setError(&answer, error);
    nlohmann::json body;
    to_json(body, answer);
    return {200, json_text::dump(body)};
}

std::optional<TransmitResult> answerBeforeBody(bool hasBody, const std::string& origin,
                                               const detector::BrowserConnection* connection,
                                               const std::string& uri)
{
    // the empty request and every refusal that the headers settle, exactly as transmit() answers them:
    // no body is ever stored, parsed or given a large body's place for any of them
    try {
        if (isEmptyRequest(hasBody, origin, uri) || !detector::isSameUser(connection, serverPid()) ||
            isRefusedOrigin(origin) || shutdownInProgress)
            return transmit("", origin, connection, uri, false);
    } catch (const BasicException& error) {
        return errorAnswer(error);
    }
    return std::nullopt;
}

} // namespace orvex_signer

namespace front
{

RequestBody splitFrameTransport(std::string_view body)
{
    const std::string_view prefix = FRAMETRANSPORT_PREFIX;
    if (body.substr(0, prefix.size()) == prefix)
        return {true, body.substr(prefix.size())};
    return {false, body};
}

std::string trimOrigin(std::string origin)
{
    const auto scheme = origin.find("https://");
    if (origin.size() >= 8 && scheme != std::string::npos) {
        const auto slash = origin.find('/', scheme + 8);
        if (slash != std::string::npos)
            origin.resize(slash);
    }
    return origin;
}

namespace
{

// Characters that could end the script element or a quoted string become \u escapes, which mean
// the same inside JSON strings and JavaScript strings alike.
std::string scriptSafe(std::string_view text, bool quoted)
{
    static const char* const HEX = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) {
        const bool escape =
            c == '<' || c == '>' || c == '&' ||
            (quoted && (c == '\'' || c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20));
        if (!escape) {
            safe += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        safe += "\\u00";
        safe += HEX[byte >> 4];
        safe += HEX[byte & 0x0F];
    }
    return safe;
}

} // namespace

std::string framePage(std::string_view answer, std::string_view origin)
{
    // Each placeholder is filled once; text inserted for the first is not searched again.
    return "<!DOCTYPE html><html><head><script>parent.window.postMessage({frameId:window.name,result:" +
           scriptSafe(answer, false) + "},'" + scriptSafe(origin, true) + "')</script></head></html>";
}

namespace
{

// Held while one worker checks for and starts the request process, so that no other worker
// sweeps the queue folder while the new process is on its way. It is waited for until the deadline
// at most: a worker stopped while it holds it must not hold every page of the others.
class StartLock
{
  public:
    StartLock(const std::string& path, std::chrono::steady_clock::time_point deadline)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        auto pause = std::chrono::milliseconds(1);
        while (fd_ != -1 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 &&
               (errno == EWOULDBLOCK || errno == EINTR)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                ::close(fd_);
                throw mac::RequestProcessSilent(mac::RequestProcessSilent::Request::NOT_BEGUN);
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }
    ~StartLock()
    {
        if (fd_ != -1)
            ::close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

  private:
    int fd_;
};

} // namespace

bool startDetached(const std::string& path)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw BasicException(202, orvex_signer::localization().message("QS-008001"), "");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw BasicException(202, orvex_signer::localization().message("QS-008001"), "");
    }
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const long maxFd = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 0; fd < (maxFd > 0 ? maxFd : 1024); ++fd)
            if (fd != report[1])
                ::close(fd);
        const int null = ::open("/dev/null", O_RDWR);
        if (null == 0) {
            ::dup2(0, 1);
            ::dup2(0, 2);
        }
        // The caller may be a thread of the server's pool, which blocks every signal, in a worker that
        // ignores some: the request process starts with none blocked or ignored, so a stop (SIGTERM)
        // ends it and its crash handler sees its faults.
        for (int signal = 1; signal < NSIG; ++signal)
            ::signal(signal, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        const char failed = 1;
        [[maybe_unused]] const auto written = ::write(report[1], &failed, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    while (::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
    }
    char failed = 0;
    ssize_t got;
    while ((got = ::read(report[0], &failed, 1)) == -1 && errno == EINTR) {
    }
    ::close(report[0]);
    return got == 0;
}

bool vaviravozorRuns()
{
    // a mark held by anything but the installation's request process (or by one that has not written
    // its id yet, a moment after its start) is no request process: the request process started next
    // takes the mark
    const auto seen = requestProcessOf(host::tmpFolderPath());
    return seen.runs && isRequestProcess(seen.pid, host::vaviravozorPath());
}

bool vaviravozorShowsWindow()
{
    const auto requestProcess = requestProcessOf(host::tmpFolderPath());
    if (!requestProcess.runs || requestProcess.pid == 0)
        return false;
    // the windows: the dialog host's and the CSP's password window, both children of the request process
    const std::set<std::wstring> windowPrograms{process::commandNameOf(host::DIALOG_HOST_EXECUTABLE),
                                                process::commandNameOf(host::CSP_PASSWORD_WINDOW_EXECUTABLE)};
    std::vector<process::Info> processes;
    try {
        processes = process::list();
    } catch (...) {
        return false;
    }
    for (const auto& info : processes)
        if (!info.zombie && windowPrograms.count(info.name) != 0 && info.ppid == requestProcess.pid)
            return true;
    return false;
}

void ensureVaviravozorRuns(std::chrono::steady_clock::time_point deadline)
{
    if (vaviravozorRuns())
        return;
    const std::string folder = host::tmpFolderPath();
    StartLock lock(folder + "/.start.lock", deadline);
    if (vaviravozorRuns())
        return;
    ipc::removeMessageQueues(folder);
    if (!startDetached(host::vaviravozorPath()))
        return;
    const auto started = std::min(std::chrono::steady_clock::now() + std::chrono::seconds(2), deadline);
    while (!vaviravozorRuns() && std::chrono::steady_clock::now() < started)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace front
