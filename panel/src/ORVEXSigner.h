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

    // Key management. Where an operation below catches an error, a cancel by the user (325) passes
    // silently and any other error is shown in a message box.

    // A file chosen in the core library's file dialog (command 200), with its content in the given
    // format: {"path", "encrypted", "data"}; {"path": ""} when none was chosen.
    nlohmann::json openFileDialog(const std::string& title, const std::string& propertyKey,
                                  const nlohmann::json& filters, const std::string& format, bool fileMustExist);
    // A folder chosen in the core library's folder dialog (command 201); "" when none was chosen.
    nlohmann::json selectFolder(const std::string& title, const std::string& propertyKey,
                                const std::string& rootFolder);
    // Saves base64 data where the user chooses (command 203), offering the given file pattern.
    void saveFileDialog(const std::string& data, const std::string& pattern);
    // Raw signatures of the base64 texts given (command 139); the first one's text.
    std::string rawSign(const nlohmann::json& groupDataForSign);
    // A CMS signature of the base64 data (command 143), with the key of certId when one is given.
    std::string pkcs7Sign(const nlohmann::json& dataForSign, bool attached, const std::string& certId = "");
    // Signs a file the user chooses and saves the signature: with the key of the certificate id, or
    // else with the given key made current; raw for RAW_SIGN_FORMAT, else CMS (attached for
    // ATTACHED_SIGN_FORMAT).
    void sign(const nlohmann::json& cert, const nlohmann::json& key, int signFormat);
    // The stores of a crypto type (command 111; a file or folder chosen first for the crypto types
    // whose store the core library reads from a client property). An unlisted type throws
    // std::out_of_range.
    nlohmann::json getStoreList(const std::string& cryptoType);
    // Makes a store of getStoreList() the current one (command 109).
    void selectKeystore(const nlohmann::json& store);
    // The current store's description (command 108); null on failure.
    nlohmann::json getKeystoreInfo();
    // Changes the current store's PIN (command 105) and says so.
    void changePin();
    // Changes the current key's password (command 133) and says so.
    void changePassword();
    // The user's certificates, then the others (command 172).
    nlohmann::json getCertificateList();
    // Shows a base64 certificate in the core library's certificate window (command 202).
    void showCertificateInfo(const std::string& cert);
    // Makes the key of a certificate the current one (command 174); null on failure.
    nlohmann::json setKeyByCertificate(const nlohmann::json& params);
    // The current store's keys (command 120).
    nlohmann::json getKeyList();
    // Makes a key the current one (command 122).
    void setKey(const nlohmann::json& params);
    // The current key's public key in hex-pair view, 32 characters a line (command 125).
    std::string getPublicKey();
    // Renames the current key (command 134); whether it succeeded.
    bool renameKey(const std::string& newAlias);
    // Deletes the current key (command 135).
    void deleteKey();

    static constexpr int ATTACHED_SIGN_FORMAT = 0;
    static constexpr int DETACHED_SIGN_FORMAT = 1;
    static constexpr int RAW_SIGN_FORMAT = 2;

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
