/*
 * Runs core-library commands inside the panel's process by handing a command and an answer
 * structure to the library's export. instance() makes the shared object; its constructor loads the
 * library, reads the version and then opens a session, which already needs the loaded library. The
 * operations go through transmit(), which copies the session id under the mutex and leaves the
 * call, and the turning of failures into exceptions, to send(). close() and sendPing() let go of
 * the shared object, so a caller that goes on working fetches it through instance() again.
 */
#include "panel/src/ORVEXSigner.h"

#include "api/entry/SystemHost.h"
#include "base/json/JsonCommand.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "base/text/Strings.h"
#include "panel/src/CryptoTypes.h"
#include "panel/src/PanelLog.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/TextViews.h"
#include "vaviravozor/front/Answer.h"

#include <cstdlib>
#include <mutex>

namespace control_panel
{
namespace
{

struct QSVersion {
    std::uint32_t major, minor, patch, build;
};
using VersionFunction = QSVersion (*)();
using TransmitFunction = std::uint16_t (*)(const JsonCommand*, JsonAnswer*);
using InstallIdFunction = int (*)(char**);

constexpr std::uint16_t SESSION_NOT_FOUND = 101;
constexpr std::uint16_t INSTALL_ID_LENGTH = 64;
constexpr std::uint16_t INSTALL_ID_LINE = 16;

// Guards the one object's creation, its session id and its installation-id cache.
std::mutex& objectMutex()
{
    // Not recursive: code that holds it must not call transmit(), instance() or renewSession(),
    // which lock it too. That is why the constructor, run under instance()'s lock, opens its
    // session through send().
    static std::mutex mutex;
    return mutex;
}

// The commands that run in the panel's core session (the others are served by the core library's
// entry point without it).
bool runsInSession(json_api::CommandId id)
{
    // Only decides about the repeat in transmit(): other commands carry the session id as well,
    // but their error 101 goes straight to the caller.
    return id == json_api::PCSC_READERS_LIST || id == json_api::CRYPTOTYPES_LIST ||
           id == json_api::CRYPTOTYPE_VERSION || id == json_api::CRYPTOTYPE_INFO;
}

std::string libraryPath()
{
    return orvex_signer::installPath() + "/" + dll::makeLibraryName("ORVEXSigner");
}

// An error's text for the panel's log: the message and, for a core error, its data.
std::string logText(const std::exception& error)
{
    std::string text = encoding::cp1251_to_utf8(error.what());
    if (const auto* core = dynamic_cast<const BasicException*>(&error); core != nullptr && !core->data().empty())
        text += " (" + encoding::cp1251_to_utf8(core->data()) + ")";
    return text;
}

} // namespace

std::shared_ptr<ORVEXSigner> ORVEXSigner::m_instance;

ORVEXSigner::ORVEXSigner(const std::string& libraryPath) : m_library(libraryPath)
{
    // A failed construction unloads nothing: what the library threw, or started, may outlive this object.
    m_library.keepLoaded();
    const auto version = reinterpret_cast<VersionFunction>(m_library.getFunction("QS_getVersion"))();
    m_version =
        toUserVersion(qs::toStringVersion(version.major, version.minor, version.patch, version.build));
    m_sessionId = openSession();
}

std::shared_ptr<ORVEXSigner> ORVEXSigner::instance()
{
    std::lock_guard lock(objectMutex());
    if (!m_instance) {
        try {
            m_instance.reset(new ORVEXSigner(libraryPath()));
        } catch (const std::exception& error) {
            // e.g. a broken property or key file: the panel goes on with its defaults
            logPanelError("ORVEXSigner::instance", logText(error));
            throw;
        }
    }
    return m_instance;
}

std::string ORVEXSigner::getVersion()
{
    try {
        return instance()->m_version;
    } catch (...) {
        return "-";
    }
}

std::string ORVEXSigner::getInstallId()
{
    try {
        return instance()->installId();
    } catch (...) {
        return "-";
    }
}

std::string ORVEXSigner::getCrashInfo()
{
    try {
        const nlohmann::json info = instance()->transmit(json_api::CRASH_INFO, nlohmann::json::object());
        const nlohmann::json& count = info.at("crashCount");
        // nlohmann::json keeps signed and unsigned integers apart, and a non-negative count may
        // arrive as either: a signed 3 passes, while -1 or 3.0 gives "-".
        if (!count.is_number_integer() || (!count.is_number_unsigned() && count.get<std::int64_t>() < 0))
            return "-";
        const auto date = info.find("lastCrashDate");
        // A missing date costs only its own part of the text; a missing count has already thrown
        // in at() and made the whole text "-".
        const std::string lastDate = date != info.end() && date->is_string() ? date->get<std::string>() : "-";
        return panelText("QSCP-008017") + " " + std::to_string(count.get<std::uint64_t>()) + "\n    " +
               panelText("QSCP-008018") + " " + lastDate;
    } catch (...) {
        return "-";
    }
}

// Takes no lock and gets the session id as an argument, so it works in the constructor before
// m_sessionId is set and under the lock held by renewSession().
nlohmann::json ORVEXSigner::send(json_api::CommandId id, const nlohmann::json& params,
                                 const std::string& sessionId)
{
    JsonCommand command;
    command.id = id;
    command.params = params;
    command.sessionInfo = SessionInfo{sessionId, orvex_signer::SYSTEM_HOST_NAME};
    JsonAnswer answer;
    const auto coreTransmit = reinterpret_cast<TransmitFunction>(m_library.getFunction("transmit"));
    const std::uint16_t status = coreTransmit(&command, &answer);
    if (status != 0)
        throw BasicException(status, orvex_signer::localization().message("QS-006002"), "");
    if (answer.error.code() != 0)
        throw BasicException(answer.error.code(), answer.error.what(), answer.error.data());
    return answer.result;
}

std::string ORVEXSigner::openSession()
{
    const nlohmann::json session = send(json_api::SESSIONS_OPEN, {{"isPelmo", false}}, "");
    return session.get<std::string>();
}

std::string ORVEXSigner::renewSession(const std::string& expired)
{
    std::lock_guard lock(objectMutex());
    // Two threads may both find session A expired. The first replaces it with B; the second comes
    // with A, sees B and returns it without opening a third session. If opening throws, the old id
    // stays, so a later command can try again.
    if (m_sessionId == expired)
        m_sessionId = openSession();
    return m_sessionId;
}

nlohmann::json ORVEXSigner::transmit(json_api::CommandId id, const nlohmann::json& params)
{
    // The lock covers only the copy: a command may take long, and renewSession() below needs the
    // same mutex.
    std::string sessionId;
    {
        std::lock_guard lock(objectMutex());
        sessionId = m_sessionId;
    }
    if (!runsInSession(id))
        return send(id, params, sessionId);
    // The core library drops a session left idle for ten minutes, and the panel sends no pings.
    try {
        return send(id, params, sessionId);
    } catch (const BasicException& error) {
        if (error.code() != SESSION_NOT_FOUND)
            throw;
    }
    // Outside the try, so a second 101 goes to the caller and cannot start a loop.
    return send(id, params, renewSession(sessionId));
}

std::string ORVEXSigner::installId()
{
    std::lock_guard lock(objectMutex());
    if (!m_installId.empty())
        return m_installId;
    char* text = nullptr;
    try {
        reinterpret_cast<InstallIdFunction>(m_library.getFunction("QS_installId"))(&text);
    } catch (...) {
    }
    m_installId = hexView(text, INSTALL_ID_LENGTH, INSTALL_ID_LINE);
    // The buffer belongs to the caller and must come from malloc(); free() accepts the null left
    // by a failed lookup.
    std::free(text);
    return m_installId;
}

nlohmann::json ORVEXSigner::getAvailableCryptoTypes()
{
    nlohmann::json filter = nlohmann::json::array();
    for (const auto type : ALLOWED_CRYPTO)
        filter.push_back(type);
    return transmit(json_api::CRYPTOTYPES_LIST, {{"filter", filter}});
}

std::string ORVEXSigner::getCryptoName(const nlohmann::json& cryptoType)
{
    const nlohmann::json params{{"cryptoType", cryptoType}};
    const nlohmann::json info = transmit(json_api::CRYPTOTYPE_INFO, params);
    const auto shortName = info.is_object() ? info.find("shortName") : info.end();
    std::string name = shortName != info.end() ? shortName->get<std::string>() : "";
    if (cryptoType.is_string() && isCspCryptoType(cryptoType.get_ref<const std::string&>())) {
        const nlohmann::json version = transmit(json_api::CRYPTOTYPE_VERSION, params);
        if (version.is_string())
            name += " " + version.get<std::string>();
    }
    return name;
}

std::vector<std::string> ORVEXSigner::getAvailableCryptoNames()
{
    const nlohmann::json types = getAvailableCryptoTypes();
    std::vector<std::string> names;
    // A single bare value counts as one crypto type and null as none. Each name costs one or two
    // further commands, and an error in any of them ends the whole list.
    if (types.is_array() || types.is_object()) {
        for (const auto& type : types)
            names.push_back(getCryptoName(type));
    } else if (!types.is_null()) {
        names.push_back(getCryptoName(types));
    }
    return names;
}

std::vector<std::string> ORVEXSigner::getListReaders()
{
    return transmit(json_api::PCSC_READERS_LIST, nlohmann::json::object()).get<std::vector<std::string>>();
}

nlohmann::json ORVEXSigner::getProperties(const nlohmann::json& keys)
{
    try {
        return transmit(json_api::PROPERTIES_GET, {{"keys", keys}});
    } catch (const std::exception& error) {
        logPanelError("ORVEXSigner::getProperties", logText(error));
        return nlohmann::json::array();
    } catch (...) {
        return nlohmann::json::array();
    }
}

void ORVEXSigner::setProperties(const nlohmann::json& properties)
{
    try {
        transmit(json_api::PROPERTIES_SET, {{"properties", properties}});
    } catch (...) {
    }
}

void ORVEXSigner::clearSavedPasswords()
{
    transmit(json_api::FORGET_ALL_SECRETS, nlohmann::json::object());
}

void ORVEXSigner::setLanguage()
{
    transmit(json_api::SET_LANGUAGE, nlohmann::json::object());
}

void ORVEXSigner::close()
{
    // Sent before the lock because transmit() takes it; if it throws, the object stays in place.
    transmit(json_api::SESSIONS_CLOSE, nlohmann::json::object());
    std::lock_guard lock(objectMutex());
    // Another thread may have made a newer object meanwhile, which must stay. The caller needs its
    // own shared_ptr, since this reset() may drop the last other reference while the method still
    // runs.
    if (m_instance.get() == this)
        m_instance.reset();
}

void ORVEXSigner::sendPing()
{
    try {
        // The ping is not among the commands that transmit() repeats: an expired session lands in
        // the handler below, and the next instance() opens a new one by building a new object.
        transmit(json_api::SESSIONS_PING, nlohmann::json::object());
    } catch (...) {
        std::lock_guard lock(objectMutex());
        if (m_instance.get() == this)
            m_instance.reset();
    }
}

} // namespace control_panel
