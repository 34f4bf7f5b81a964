#pragma once

#include "base/l10n/Language.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

// The panel's settings in the core library's global property store, through the panel's core
// session.
namespace control_panel
{

inline constexpr char QS_COMMANDS[] = "qs_commands";
inline constexpr char QS_LANGUAGE[] = "qs_language";
inline constexpr char QS_PORT_AUTOSELECT[] = "qs_port_autoselect";
inline constexpr char QS_USER_LAST_SID[] = "QS_USER_LAST_SID";

extern const std::map<std::string, Language> SUPPORTED_LANGUAGES;

// The first value of a property read's answer: an object's first member, an array's first element
// or a plain value; nothing for an empty or null answer.
std::optional<nlohmann::json> firstValue(const nlohmann::json& answer);
// The stored value of one global property; nothing when the client cannot be had or the read fails.
std::optional<nlohmann::json> readProperty(const std::string& key);
// Stores one global property; nothing when it was stored, else the text of the error (the core
// library's, such as "Write client property error").
std::optional<std::string> propertyWriteFailure(const std::string& key, const nlohmann::json& value);
// Stores one global property; true when no error was raised.
bool writeProperty(const std::string& key, const nlohmann::json& value);
// Queues a command for the request process, which runs it before the next web page's command. The core
// library adds it to QS_COMMANDS under the property file's lock, after the commands queued before and not
// yet taken, so that no panel action drops another's. Nothing when it was queued, else the error's text.
std::optional<std::string> queuePanelCommand(const nlohmann::json& command);

// Sets the language of the catalogues this process uses.
void setLanguage(Language language);
// The stored language; nothing when it is missing, not a text or unknown.
std::optional<Language> storedLanguage();
// The stored language, or the system's when it is missing, not a text or unknown.
Language getLanguage();
// Stores the language and has the core library adopt it; false after a failed write, which is shown
// ("Error of set application language locale" and the error): the language was not changed anywhere.
// The core library's failure to adopt a stored language is ignored.
bool setLanguageSetting(Language language);
// Has the core library adopt the stored language; its failure is ignored.
void adoptStoredLanguage();
// The stored port auto-selection switch; true on any failure.
bool getPortAutoSelectSetting();
// Stores the switch; a failed write runs notStored (the caller shows the stored state again), then
// shows its error; switching it off tells the user to set a free port.
void setPortAutoSelect(bool on, const std::function<void()>& notStored = {});
// Stores the login session id; failures are ignored.
void setLastSidProperty(std::uint32_t id);

} // namespace control_panel
