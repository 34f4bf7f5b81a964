#pragma once

#include "panel/src/Command.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace control_panel
{

enum SERVER_STATUS { SERVER_START = 0, SERVER_STOP = 1 };

// A start or stop script that ended with a non-zero status.
class ServerError : public std::exception
{
  public:
    explicit ServerError(SERVER_STATUS status);
    const char* what() const noexcept override;
    SERVER_STATUS status() const { return m_status; }

  private:
    SERVER_STATUS m_status;
    std::string m_text;
};

// The process id of the local server: nginx.pid's number when that process runs, is named
// "ORVEXSignerHost" and belongs to this user; 0 otherwise (a stale pid file names no server).
std::uint32_t serverPid();
// Whether the local server runs (serverPid() is not 0).
bool isRunning();

// The panel's single supervisor of the local web server: starts it (stopping it first after a new
// login), stops it, reports its state and runs the server-related panel commands.
class OrvexSignerHost
{
  public:
    static constexpr char LOGS_FOLDER_NAME[] = "logs";
    static constexpr char CONF_FOLDER_NAME[] = "conf";
    static constexpr char TEMP_FOLDER_NAME[] = "tmp";
    static constexpr char CONFIG_FILE_NAME[] = "nginx.conf";

    struct Info {
        bool running = false;
        std::string uptime;
        std::string port;
        std::string address;
        // A start runs and the server does not answer yet.
        bool starting = false;
    };

    using SessionSource = std::function<std::uint32_t()>;
    // Runs while a start or stop script runs and the server is awaited; returns once the descriptor
    // can be read (the work is done). The window system's main loop runs here, so the panel is drawn
    // and ticks meanwhile.
    using Waiter = std::function<void(int descriptor)>;

    // Stops the server when the login session differs from the stored one; then, when start is true,
    // starts it (startInSession).
    explicit OrvexSignerHost(const SessionSource& currentSession, bool start = true);
    OrvexSignerHost(const OrvexSignerHost&) = delete;
    OrvexSignerHost& operator=(const OrvexSignerHost&) = delete;

    // The one supervisor of the process, made on the first call (which starts the server).
    static std::shared_ptr<OrvexSignerHost> instance();
    // The one supervisor, made without starting the server when there is none yet: the panel shows
    // its window first and then calls startInSession, so that the start can be watched.
    static std::shared_ptr<OrvexSignerHost> instanceWithoutStart();

    // The start of the panel inside a desktop session: starts the server, or, when it already runs,
    // records this session's display variables for it (the launcher's session-env.sh) and, when they
    // changed, has the server reload them and ends the request process that still has the old ones.
    void startInSession();
    // The record of this desktop session for the server in the host folder: writes this session's
    // display variables with the launcher's session-env.sh and, when they changed, has a running server
    // reload them and ends the request process that still has the old ones. Nothing without a display
    // in this process's environment. Also the start of the panel in a session while another copy of it
    // runs and keeps the supervision: the server's windows follow the user to the newest session.
    static void adoptSession(const std::string& hostFolder);
    // Without a waiter (the default) the calling thread blocks while the server is awaited.
    void setWaiter(Waiter waiter) { m_waiter = std::move(waiter); }
    // The host folder (the installation path, taken when the supervisor is made).
    const std::string& hostFolderPath() const { return m_host; }

    Info info();
    void runServer(SERVER_STATUS status);
    bool isInstalled();

    void serverStart();
    void serverStop();
    void browseLogsFolder();
    void clearCache();
    void setLoglevel();
    void openZipWithInfo();
    void reportProblem() {}
    void openDocumentation();
    void openOrvexcom();
    void openOffer();
    void openTestWebpage();
    void clearSavedPasswords();
    void liftWindowHolds();
    // Tells, once, that an opener of a folder ended with a failure since the last call (the window's
    // timer asks).
    void tellFailedOpen();

  private:
    std::string path(const char* name) const { return m_host + "/" + name; }
    // True when the started server's first child owns a TCP connection.
    bool listening() const;
    void stopAfterTimeout();
    // runServer with the steps that come first (they answer whether the script is to run), taken in
    // turn with the launcher's starts and stops.
    void runServer(SERVER_STATUS status, const std::function<bool()>& firstSteps);
    // Runs work on a thread of its own while the waiter runs here; on this thread without a waiter.
    void runAwaited(const std::function<void()>& work);
    // Shows the folder in the file manager; the opener's failure is told by tellFailedOpen.
    void browseFolder(const std::string& folder);

    const std::string m_host;
    std::string m_address;
    std::string m_port;
    bool m_busy = true;
    // True while a script's work runs under the waiter: further starts and stops are not taken.
    bool m_awaiting = false;
    bool m_starting = false;
    Waiter m_waiter;
    // Set by the thread that waits for an opener that failed.
    std::shared_ptr<std::atomic<bool>> m_openFailed = std::make_shared<std::atomic<bool>>(false);

    static std::shared_ptr<OrvexSignerHost> m_orvexSignerHost;
};

// The command of a server-related id bound to the single supervisor (made when there is none);
// std::logic_error for any other id.
std::shared_ptr<Command> createServerCommand(COMMAND_ID id);

} // namespace control_panel
