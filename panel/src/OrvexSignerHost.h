#pragma once

#include "panel/src/Command.h"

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
    };

    using SessionSource = std::function<std::uint32_t()>;

    // Starts the server, first stopping it when the login session differs from the stored one.
    explicit OrvexSignerHost(const SessionSource& currentSession);
    OrvexSignerHost(const OrvexSignerHost&) = delete;
    OrvexSignerHost& operator=(const OrvexSignerHost&) = delete;

    // The one supervisor of the process, made on the first call.
    static std::shared_ptr<OrvexSignerHost> instance();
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

  private:
    std::string path(const char* name) const { return m_host + "/" + name; }
    // True when the started server's first child owns a TCP connection.
    bool listening() const;
    void stopAfterTimeout();

    const std::string m_host;
    std::string m_address;
    std::string m_port;
    bool m_busy = true;

    static std::shared_ptr<OrvexSignerHost> m_orvexSignerHost;
};

// The command of a server-related id bound to the single supervisor (made when there is none);
// std::logic_error for any other id.
std::shared_ptr<Command> createServerCommand(COMMAND_ID id);

} // namespace control_panel
