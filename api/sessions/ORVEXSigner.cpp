#include "api/sessions/ORVEXSigner.h"

#include "api/sessions/Clock.h"
#include "base/archive/ZipLocalization.h"
#include "base/errors/CommandErrors.h"
#include "base/errors/Logger.h"
#include "base/fs/LogLine.h"
#include "base/json/Escape.h"
#include "base/json/JsonParse.h"
#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/system/Random.h"
#include "base/text/Hex.h"
#include "base/text/SecureZero.h"
#include "base/text/Site.h"
#include "crypto/gost/IcryptoErrors.h"
#include "dialogs/toolkit/WindowBackOff.h"
#include "pki/asn1/Asn1Error.h"
#include "pki/cms/CmsErrors.h"
#include "pki/x509/X509Errors.h"
#include "pki/xmldsig/XMLParseError.h"
#include "provider/errors/CpTexts.h"
#include "provider/facade/ICryptoProvider.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

std::shared_ptr<ORVEXSigner> ORVEXSigner::instance;
std::string ORVEXSigner::id;
std::mutex ORVEXSigner::m_sessionsMutex;

namespace
{
// Guards ORVEXSigner::id: a ping may write it back while another thread answers an information request.
std::mutex& idMutex()
{
    static std::mutex guard;
    return guard;
}
} // namespace

std::string ORVEXSigner::installationId()
{
    std::lock_guard lock(idMutex());
    return id;
}

const ClientProperties& ORVEXSigner::localStorage()
{
    static const ClientProperties store(homePropertyPath(), true, "", "");
    return store;
}

void ORVEXSigner::init()
{
    if (!instance)
        instance = std::make_shared<ORVEXSigner>();
}

ORVEXSigner::ORVEXSigner()
{
    qs::Logger::setLogPath(orvex_signer::installPath() + "/logs/core" + qs::LOG_EXTENSION);
    setLanguage();
    try {
        checkId();
    } catch (const std::exception& error) {
        // Sessions and requests need no stored id: it is stored again at the next ping, and a property
        // file that cannot be written now fails only the writes that need it.
        filesys::appendLogLine(orvex_signer::installPath() + "/logs/core.log", "error", "ORVEXSigner::checkId",
                               std::string("the installation id could not be stored: ") + error.what());
    }
}

namespace
{

Language storedLanguage()
{
    try {
        const auto stored = json_text::parse(conv::unescape_string(ORVEXSigner::localStorage().get(QS_LANGUAGE)));
        const std::string name = stored.at(QS_LANGUAGE).get<std::string>();
        if (name == "ru")
            return Language::RU;
        if (name == "en")
            return Language::EN;
        if (name == "uk")
            return Language::UK;
    } catch (...) {
    }
    return orvex_signer::language();
}

} // namespace

void ORVEXSigner::setLanguage()
{
    const Language language = storedLanguage();
    for (const Localization* catalogue :
         {&qs::localization(), &zip::localization(), &asn1::localization(), &x509::localization(),
          &pkcs::localization(), &xmldsig::localization(), &icrypto::localization(), &cp::localization(),
          &orvex_signer::localization()})
        catalogue->setLanguage(language);
}

void ORVEXSigner::checkId()
{
    std::lock_guard lock(idMutex());
    try {
        const std::string stored = localStorage().get(ORVEX_SIGNER_ID);
        if (id.empty())
            id = stored;
        if (id == stored)
            return;
    } catch (const ClientPropertyNotSet&) {
    }
    // No id read, or another one: decided again on a whole read of the file under the store's locks. A
    // file that could not be read is neither taken for one without an id nor written over (501).
    localStorage().update(ORVEX_SIGNER_ID, [](const std::optional<std::string>& stored) -> std::optional<std::string> {
        if (id.empty())
            id = stored ? *stored : conv::bytes_to_hex(qs::getRandomBytes(32));
        if (stored == id)
            return std::nullopt;
        return id;
    });
}

std::string ORVEXSigner::openSession(std::string_view root, std::string_view host, bool internetBankingMode)
{
    setLanguage();
    return addSession(std::make_shared<ORVEXSignerSession>(root, host, internetBankingMode, getCryptoProvider()));
}

std::string ORVEXSigner::openMulticlientSession(std::string_view root, std::string_view origin,
                                                std::string_view cfcSessionId)
{
    const auto source = findSession(SessionInfo{std::string(cfcSessionId), std::string(origin)});
    std::wstring password = source->cryptoProvider()->getKeyPassword();
    // The new provider keeps the password masked; this plain copy goes as soon as it is handed over.
    const auto wipePassword = [&password] {
        qs::secureZero(password.data(), password.size() * sizeof(wchar_t));
    };
    std::shared_ptr<ICryptoProvider> provider;
    try {
        provider = getMulticlientProvider(password);
    } catch (...) {
        wipePassword();
        throw;
    }
    wipePassword();
    return addSession(std::make_shared<ORVEXSignerSession>(root, origin, true, std::move(provider)));
}

std::string ORVEXSigner::addSession(std::shared_ptr<ORVEXSignerSession> session)
{
    std::shared_ptr<ORVEXSignerSession> dropped;
    std::string site = web_site::siteOf(session->properties().host());
    {
        std::lock_guard lock(m_sessionsMutex);
        purgeExpiredLocked();
        auto& ofSite = bySite_[site];
        if (ofSite.size() >= SESSIONS_PER_SITE) {
            dropped = *std::min_element(ofSite.begin(), ofSite.end(), [](const auto& a, const auto& b) {
                return a->lastActivity() < b->lastActivity();
            });
            eraseLocked(sessions_.find(dropped->id()));
        }
        const std::string id = session->id();
        ofSite.push_back(session);
        const auto due = expiry_.emplace(session->lastActivity(), id);
        sessions_.emplace(id, Held{session, std::move(site), due});
    }
    if (dropped)
        dropped->cryptoProvider()->clearCache(); // as a close does: its PINs and passwords go now
    return session->id();
}

std::shared_ptr<ORVEXSignerSession> ORVEXSigner::findSession(const SessionInfo& info)
{
    std::lock_guard lock(m_sessionsMutex);
    return findSessionLocked(info);
}

ORVEXSigner::BusySession ORVEXSigner::findBusySession(const SessionInfo& info)
{
    std::lock_guard lock(m_sessionsMutex);
    auto session = findSessionLocked(info);
    auto running = session->markRunning();
    return BusySession{std::move(session), std::move(running)};
}

void ORVEXSigner::eraseLocked(Sessions::iterator held)
{
    const auto site = bySite_.find(held->second.site);
    std::erase(site->second, held->second.session);
    if (site->second.empty())
        bySite_.erase(site);
    if (held->second.due != expiry_.end())
        expiry_.erase(held->second.due);
    else
        std::erase(running_, held->first);
    sessions_.erase(held);
}

void ORVEXSigner::purgeExpiredLocked()
{
    // one reading of the clock for the whole purge: a session put back is not due again within it
    const std::int64_t now = orvex_signer::sessionClockNow();
    const auto expired = [now](const ORVEXSignerSession& session) {
        return now - session.lastActivity() > SESSION_IDLE_SECONDS;
    };
    // those that ran a command when they were due: gone once it ended, back in order while still used
    for (std::size_t i = 0; i < running_.size();) {
        const auto held = sessions_.find(running_[i]);
        const auto& session = *held->second.session;
        if (session.isBusy()) {
            ++i;
            continue;
        }
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        held->second.due = expiry_.emplace(session.lastActivity(), held->first);
        if (expired(session))
            eraseLocked(held);
    }
    while (!expiry_.empty() && now - expiry_.begin()->first > SESSION_IDLE_SECONDS) {
        const auto held = sessions_.find(expiry_.begin()->second);
        const auto& session = *held->second.session;
        if (!session.isBusy() && expired(session)) {
            eraseLocked(held);
            continue;
        }
        expiry_.erase(held->second.due);
        if (session.isBusy()) {
            held->second.due = expiry_.end();
            running_.push_back(held->first);
        } else {
            // used since it was put in order: looked at again when it may have expired
            held->second.due = expiry_.emplace(session.lastActivity(), held->first);
        }
    }
}

std::shared_ptr<ORVEXSignerSession> ORVEXSigner::findSessionLocked(const SessionInfo& info)
{
    purgeExpiredLocked();
    const auto found = sessions_.find(info.sessionId);
    if (found == sessions_.end())
        throw BasicException(101, orvex_signer::localization().message("QS-001001"), "");
    return found->second.session;
}

void ORVEXSigner::pingSession(const SessionInfo& info)
{
    checkId();
    findSession(info)->resetDowntime();
}

void ORVEXSigner::closeSession(const SessionInfo& info)
{
    const auto session = findSession(info);
    session->cryptoProvider()->clearCache();
    std::lock_guard lock(m_sessionsMutex);
    const auto held = sessions_.find(session->id());
    if (held != sessions_.end() && held->second.session == session)
        eraseLocked(held);
}

void ORVEXSigner::clearSavedPasswords()
{
    std::lock_guard lock(m_sessionsMutex);
    for (const auto& [id, held] : sessions_)
        held.session->cryptoProvider()->clearCache();
}

ClientProperties ORVEXSigner::globalStoreOf(std::string_view origin)
{
    return ClientProperties(homePropertyPath(), true, "", "", std::string(origin));
}

void ORVEXSigner::setProperties(const nlohmann::json& list, const ClientProperties& store)
{
    // all keys are checked before the first is stored, so that a refused list stores nothing
    for (const auto& element : list)
        if (element.is_object()) {
            ClientProperties::checkKey(element.value("key", std::string()));
            if (element.value("key", std::string()) == QS_COMMANDS && !element.value("value", nlohmann::json()).is_array())
                throw InvalidParam();
        }
    for (const auto& element : list) {
        const std::string key = element.value("key", std::string());
        // An element without "value" stores null, as an explicit null would.
        nlohmann::json value = element.contains("value") ? element.at("value") : nlohmann::json();
        if (key == QS_COMMANDS) {
            queuePanelCommands(value, store);
            continue;
        }
        if (value.is_null() || value.is_string() || value.is_boolean() || value.is_number())
            value = nlohmann::json{{key, value}};
        store.set(key, conv::escape_string(value.dump()));
    }
}

nlohmann::json ORVEXSigner::getProperties(const nlohmann::json& list)
{
    nlohmann::json answer = nlohmann::json::array();
    for (const auto& element : list) {
        const std::string key = element.get<std::string>();
        nlohmann::json value;
        try {
            value = json_text::parse(conv::unescape_string(localStorage().get(key)));
        } catch (...) {
            answer.push_back(nullptr);
            continue;
        }
        if (value.is_object() && value.contains(key)) {
            const auto& member = value.at(key);
            if (member.is_null() || member.is_string() || member.is_boolean() || member.is_number()) {
                answer.push_back(member);
                continue;
            }
        }
        answer.push_back(value);
    }
    return answer;
}

namespace
{

// The queue as stored (the JSON text of a list, escaped as setProperties stores one); a value that is no
// list holds no command the request process could run, and counts as an empty queue.
nlohmann::json storedQueue(const std::optional<std::string>& stored)
{
    nlohmann::json queued =
        stored ? json_text::parseOrDiscarded(conv::unescape_string(*stored)) : nlohmann::json::array();
    return queued.is_array() ? queued : nlohmann::json::array();
}

} // namespace

void ORVEXSigner::queuePanelCommands(const nlohmann::json& commands, const ClientProperties& store)
{
    if (!commands.is_array())
        throw InvalidParam();
    store.update(QS_COMMANDS, [&commands](const std::optional<std::string>& stored) -> std::optional<std::string> {
        nlohmann::json queued = storedQueue(stored);
        const std::size_t before = queued.size();
        for (const auto& command : commands)
            if (std::find(queued.begin(), queued.end(), command) == queued.end())
                queued.push_back(command);
        if (queued.size() == before)
            return std::nullopt; // all of them wait already: the file is not written
        return conv::escape_string(queued.dump());
    });
}

nlohmann::json ORVEXSigner::takePanelCommands()
{
    nlohmann::json taken = nlohmann::json::array();
    localStorage().update(
        QS_COMMANDS, [&taken](const std::optional<std::string>& stored) -> std::optional<std::string> {
            nlohmann::json queued = storedQueue(stored);
            if (queued.empty())
                return std::nullopt; // nothing to take: the file is not written
            taken = std::move(queued);
            return conv::escape_string(nlohmann::json::array().dump());
        });
    return taken;
}

void ORVEXSigner::executePanelCommands()
{
    try {
        for (const auto& command : takePanelCommands()) {
            if (command.is_number_integer() && command.get<int>() == 17)
                clearSavedPasswords();
            else if (command == LIFT_WINDOW_HOLDS)
                toolkit::windowBackOff().liftAll();
        }
    } catch (...) {
    }
}

void ORVEXSigner::publishWindowHolds()
{
    const toolkit::WindowBackOff& backOff = toolkit::windowBackOff();
    const std::uint64_t generation = backOff.generation();
    if (publishedHolds_.exchange(generation) == generation)
        return;
    try {
        const auto steadyNow = toolkit::WindowBackOff::Clock::now();
        const auto wallNow = std::chrono::system_clock::now();
        nlohmann::json held = nlohmann::json::array();
        for (const auto& hold : backOff.holds(steadyNow)) {
            const auto until = wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                             hold.until - steadyNow);
            held.push_back({{"site", hold.site},
                            {"until", std::chrono::ceil<std::chrono::seconds>(until.time_since_epoch()).count()}});
        }
        setProperties(nlohmann::json::array({{{"key", QS_WINDOWS_HELD}, {"value", held}}}));
    } catch (...) {
        // told next time
        publishedHolds_ = ~std::uint64_t{0};
    }
}
