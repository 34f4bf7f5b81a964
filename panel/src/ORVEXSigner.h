#pragma once

#include "base/fs/DynamicLibrary.h"
#include "base/json/CommandId.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace control_panel
{

// The control panel's client of the core library: loads <host>/libORVEXSigner.so into this process,
// opens one core session of its own and sends core commands through the library's "transmit" with
// the local server's host name as origin (so the core library runs no queued panel commands first).
// One object per process, made by the first successful instance().
class ORVEXSigner
{
  public:
    ORVEXSigner(const ORVEXSigner&) = delete;
    ORVEXSigner& operator=(const ORVEXSigner&) = delete;

    // The one object, loading the library and opening the session on first use. Construction errors
    // propagate (LoadLibraryError, std::runtime_error for a missing export, BasicException from the
    // core) and store nothing, so the next call tries again; concurrent first calls make one object.
    static std::shared_ptr<ORVEXSigner> instance();
    // The library's user version; "-" when the object cannot be had.
    static std::string getVersion();
    // installId() of the object; "-" when anything fails.
    static std::string getInstallId();
    // "Last month crash count: N\n    Last crash date: D" (UTF-8) from command 18; "-" on any failure.
    static std::string getCrashInfo();

    // Sends one command in the panel's session and returns the answer's result. A non-zero status of
    // the export raises BasicException with that code; an answer error raises it as the core gave it.
    // A command that runs in the session and finds it expired (101) opens a new session and is sent
    // once more.
    nlohmann::json transmit(json_api::CommandId id, const nlohmann::json& params);

    // The installation id as four lines of eight two-digit groups; empty while the library has not
    // handed out a 64-character id (the next call asks again).
    std::string installId();
    // The crypto types of ALLOWED_CRYPTO that the core library offers (command 151).
    nlohmann::json getAvailableCryptoTypes();
    // The display name of a crypto type (158, and 155 for a provider's crypto types).
    std::string getCryptoName(const nlohmann::json& cryptoType);
    // The display names of the available crypto types, in the order of the answer.
    std::vector<std::string> getAvailableCryptoNames();
    // The card readers' names (command 113).
    std::vector<std::string> getListReaders();
    // The values of the global client properties (command 12); [] when anything fails.
    nlohmann::json getProperties(const nlohmann::json& keys);
    // Writes global client properties (command 13); every failure is swallowed.
    void setProperties(const nlohmann::json& properties);
    // Clears the saved PINs and passwords of every core session (command 17).
    void clearSavedPasswords();
    // Sets the stored language on the core library's catalogues (command 4).
    void setLanguage();

    // The library's user version.
    std::string version() const { return m_version; }
    // This object.
    ORVEXSigner& get() { return *this; }
    // Closes the panel's core session (command 11) and drops the one object, so that the next
    // instance() loads the library and opens a session anew.
    void close();
    // Refreshes the panel's core session (command 3); any failure drops the one object.
    void sendPing();

  private:
    explicit ORVEXSigner(const std::string& libraryPath);

    // One call of the export with the given session id.
    nlohmann::json send(json_api::CommandId id, const nlohmann::json& params, const std::string& sessionId);
    // The session to use after sessionId was found expired: a new one when no other caller has
    // replaced it yet, else the replacement.
    std::string renewSession(const std::string& expired);
    std::string openSession();

    DynamicLibrary m_library;
    std::string m_sessionId;
    std::string m_version;
    std::string m_installId;

    static std::shared_ptr<ORVEXSigner> m_instance;
};

} // namespace control_panel
