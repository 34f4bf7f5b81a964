/*
 * Reads and writes the panel's settings as properties of the core library, with one path each way.
 * Reads go through readProperty(), which turns a failure into nothing, so the getters check the
 * value's type before they use it. Writes go through propertyWriteFailure(), which turns an
 * exception into a text that callers show, return or drop. Language has two sides: setLanguage()
 * switches the catalogues of this process, while setLanguageSetting() changes the store and then
 * has the core library follow it.
 */
#include "panel/src/PanelSettings.h"

#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/PanelDialogs.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/ServerMessages.h"

namespace control_panel
{

const std::map<std::string, Language> SUPPORTED_LANGUAGES{
    {"en", Language::EN},
    {"ru", Language::RU},
    {"uk", Language::UK},
};

std::optional<nlohmann::json> firstValue(const nlohmann::json& answer)
{
    // An object's members are ordered by key, so the first is the one with the smallest key. With
    // one key asked for, {"qs_language":"ru"} gives "ru".
    if ((answer.is_object() || answer.is_array()) && !answer.empty())
        return answer.begin().value();
    if (answer.is_null() || answer.is_object() || answer.is_array())
        return std::nullopt;
    return answer;
}

std::optional<nlohmann::json> readProperty(const std::string& key)
{
    try {
        return firstValue(ORVEXSigner::instance()->getProperties(nlohmann::json::array({key})));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> propertyWriteFailure(const std::string& key, const nlohmann::json& value)
{
    try {
        // Pairs that start with a string become an object, such as
        // {"key":"qs_port_autoselect","value":false}.
        const nlohmann::json entry{{"key", key}, {"value", value}};
        ORVEXSigner::instance()->transmit(json_api::PROPERTIES_SET, {{"properties", nlohmann::json::array({entry})}});
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return orvex_signer::localization().message("QS-002002");
    }
}

bool writeProperty(const std::string& key, const nlohmann::json& value)
{
    // Tests whether an error text is there, not what it says: an empty one still counts as a
    // failure.
    return !propertyWriteFailure(key, value);
}

std::optional<std::string> queuePanelCommand(const nlohmann::json& command)
{
    // the core library appends what is written to the queue; it never reads the queue here
    return propertyWriteFailure(QS_COMMANDS, nlohmann::json::array({command}));
}

void setLanguage(Language language)
{
    qs::localization().setLanguage(language);
    orvex_signer::localization().setLanguage(language);
    localization().setLanguage(language);
}

std::optional<Language> storedLanguage()
{
    const auto value = readProperty(QS_LANGUAGE);
    if (value && value->is_string()) {
        // The lookup is exact, so a stored "RU" counts as unknown.
        const auto known = SUPPORTED_LANGUAGES.find(value->get<std::string>());
        if (known != SUPPORTED_LANGUAGES.end())
            return known->second;
    }
    return std::nullopt;
}

Language getLanguage()
{
    return storedLanguage().value_or(orvex_signer::language());
}

// Finds the code that belongs to the language, stores it, and only then calls
// adoptStoredLanguage(): that call passes no language, so the store has to hold the new one first.
bool setLanguageSetting(Language language)
{
    for (const auto& [code, supported] : SUPPORTED_LANGUAGES) {
        if (supported != language)
            continue;
        // Not stored, the language would be back to the former one at the next start, and the core
        // library, which takes it from the store, would go on in the former one.
        if (const auto failure = propertyWriteFailure(QS_LANGUAGE, code)) {
            showServerMessage(std::string(localization().message("QSCP-006104")) + "\n" + *failure);
            return false;
        }
    }
    adoptStoredLanguage();
    return true;
}

void adoptStoredLanguage()
{
    try {
        ORVEXSigner::instance()->setLanguage();
    } catch (...) {
    }
}

bool getPortAutoSelectSetting()
{
    // Only a stored boolean counts; the text "false" or the number 0 gives true.
    const auto value = readProperty(QS_PORT_AUTOSELECT);
    return value && value->is_boolean() ? value->get<bool>() : true;
}

void setPortAutoSelect(bool on, const std::function<void()>& notStored)
{
    if (const auto failure = propertyWriteFailure(QS_PORT_AUTOSELECT, on)) {
        // Calling an empty function would throw, and the default argument is empty.
        if (notStored)
            notStored();
        showServerMessage(*failure);
    } else if (!on) {
        showServerMessage(localization().message("QSCP-006107"));
    }
}

void setLastSidProperty(std::uint32_t id)
{
    writeProperty(QS_USER_LAST_SID, id);
}

} // namespace control_panel
