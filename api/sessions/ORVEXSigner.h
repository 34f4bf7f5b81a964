#pragma once

#include "api/properties/ClientProperties.h"
#include "api/sessions/ORVEXSignerSession.h"
#include "base/json/JsonCommand.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The core library's process-wide object: the session list, the installation id and the language switch.
class ORVEXSigner
{
  public:
    static constexpr int SESSION_IDLE_SECONDS = 600;
    // The open sessions one site (web_site::siteOf: a registrable domain with all its subdomains, schemes
    // and ports) may hold. A bank's page opens one per tab and page load, and unused ones expire after
    // SESSION_IDLE_SECONDS, so a user never comes near it; a page that opens more, from any of its
    // site's hosts, loses its site's least recently used session, never another site's.
    static constexpr std::size_t SESSIONS_PER_SITE = 32;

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
    // Adds the session; when its site then holds more than SESSIONS_PER_SITE sessions, that site's
    // least recently used one is closed.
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
    // Sessions by the last activity they were seen with: the front ones are the first that may expire.
    using ExpiryOrder = std::multimap<std::int64_t, std::string>;
    struct Held {
        std::shared_ptr<ORVEXSignerSession> session;
        std::string site;
        ExpiryOrder::iterator due; // expiry_.end(): among the running ones
    };
    using Sessions = std::unordered_map<std::string, Held>;

    // findSession's work; the caller holds m_sessionsMutex.
    std::shared_ptr<ORVEXSignerSession> findSessionLocked(const SessionInfo& info);
    // Removes the expired sessions, looking only at those whose last activity, as last seen, is older
    // than SESSION_IDLE_SECONDS (a session used since is put back in order) and at those found running a
    // command then (a few at most), which may expire as soon as it ends. The caller holds m_sessionsMutex.
    void purgeExpiredLocked();
    // Removes one held session from every index; the caller holds m_sessionsMutex.
    void eraseLocked(Sessions::iterator held);

    // the open sessions by id, each site's sessions, and the order in which they may expire: a request's
    // lookup costs the same however many sessions other sites hold
    Sessions sessions_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<ORVEXSignerSession>>> bySite_;
    ExpiryOrder expiry_;
    // the sessions that were running a command when they were due (ids)
    std::vector<std::string> running_;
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
