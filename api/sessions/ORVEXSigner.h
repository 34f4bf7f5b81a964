#pragma once

#include "api/properties/ClientProperties.h"
#include "api/sessions/ORVEXSignerSession.h"
#include "base/json/JsonCommand.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The core library's process-wide object: the session list, the installation id and the language switch.
class ORVEXSigner
{
  public:
    static constexpr int SESSION_IDLE_SECONDS = 600;
    // The open sessions one origin may hold. A bank's page opens one per tab and page load, and unused
    // ones expire after SESSION_IDLE_SECONDS, so a user never comes near it; a page that opens more
    // loses its own least recently used session, never another origin's.
    static constexpr std::size_t SESSIONS_PER_ORIGIN = 32;

    // Creates the object when it does not exist yet (language and installation id are set up there).
    static void init();
    static std::shared_ptr<ORVEXSigner> instance;
    // The installation id, empty until checkId; read it through installationId() while commands may run.
    static std::string id;
    static std::string installationId();
    static std::mutex m_sessionsMutex;
    // The global store: the home property file, enciphered, with no root and no host; built on first use.
    static const ClientProperties& localStorage();

    ORVEXSigner();

    static void setLanguage();
    static void checkId();
    std::string openSession(std::string_view root, std::string_view host, bool internetBankingMode);
    std::string openMulticlientSession(std::string_view root, std::string_view origin, std::string_view cfcSessionId);
    // Appends the session; when its origin then holds more than SESSIONS_PER_ORIGIN sessions, that
    // origin's least recently used one is closed.
    std::string addSession(std::shared_ptr<ORVEXSignerSession> session);
    std::shared_ptr<ORVEXSignerSession> findSession(const SessionInfo& info);
    // The session for a command, counted as running from the lookup on: a purge between the lookup
    // and the command's start cannot drop it. Code 101 as findSession.
    struct BusySession {
        std::shared_ptr<ORVEXSignerSession> session;
        std::unique_ptr<ScopedCounter> running;
    };
    BusySession findBusySession(const SessionInfo& info);
    void pingSession(const SessionInfo& info);
    void closeSession(const SessionInfo& info);
    void clearSavedPasswords();
    // Writes into the given store: the global store, or globalStoreOf a web page's origin. The panel's
    // command queue (QS_COMMANDS) is added to, never replaced: its value goes to queuePanelCommands.
    static void setProperties(const nlohmann::json& list, const ClientProperties& store = localStorage());
    // The one way to add to the control panel's command queue: appends each command of the list that the
    // queue does not hold yet (every command is run once however often it was asked for), under the
    // property file's lock from the read to the write, so that a command queued and not yet taken stays.
    // A file that cannot be read whole is left as it is (BasicException 501); InvalidParam for a list
    // that is no JSON array.
    static void queuePanelCommands(const nlohmann::json& commands, const ClientProperties& store = localStorage());
    // The global store as a web page of this origin writes it: its writes count against the origin's limits.
    static ClientProperties globalStoreOf(std::string_view origin);
    static nlohmann::json getProperties(const nlohmann::json& list);
    void executePanelCommands();
    // Writes the sites whose windows are held back now (toolkit::WindowBackOff) into the global store's
    // QS_WINDOWS_HELD, when they changed since the last time, for the control panel to show.
    void publishWindowHolds();
    // The control panel's queued commands, taken from the global store and cleared in one step, so
    // that a command the panel queues meanwhile is neither lost nor taken twice; empty when none.
    static nlohmann::json takePanelCommands();

  private:
    // findSession's work; the caller holds m_sessionsMutex.
    std::shared_ptr<ORVEXSignerSession> findSessionLocked(const SessionInfo& info);
    // Removes the expired sessions; the caller holds m_sessionsMutex.
    void purgeExpiredLocked();

    std::vector<std::shared_ptr<ORVEXSignerSession>> sessions_;
    // The back-off's generation last written; none at first, so that a new process replaces what an
    // earlier one left.
    std::atomic<std::uint64_t> publishedHolds_{~std::uint64_t{0}};
};

// Property keys of the global store.
inline constexpr char ORVEX_SIGNER_ID[] = "ORVEX_SIGNER_ID";
inline constexpr char QS_LANGUAGE[] = "qs_language";
inline constexpr char QS_COMMANDS[] = "qs_commands";
// The sites whose windows are held back, as the request process last wrote them: a JSON array of
// {"site", "until" (seconds since the epoch)}. Only the system reads or writes it.
inline constexpr char QS_WINDOWS_HELD[] = "qs_windows_held";
// The element of QS_COMMANDS by which the control panel lifts every hold.
inline constexpr char LIFT_WINDOW_HOLDS[] = "liftWindowHolds";
inline constexpr char QS_PORT_AUTOSELECT[] = "qs_port_autoselect";
