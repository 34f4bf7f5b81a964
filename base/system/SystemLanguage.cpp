#include "base/system/Installation.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace orvex_signer
{
namespace
{

// The locale variables that choose the language of messages, strongest first.
constexpr const char* LOCALE_VARIABLES[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

constexpr const char* DEFAULT_LOCALE_FILE = "/etc/default/locale";

std::string unquoted(std::string value)
{
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace

Language languageOfLocale(std::string_view locale)
{
    static const std::map<std::string, Language, std::less<>> prefixes{
        {"en", Language::EN}, {"ru", Language::RU}, {"uk", Language::UK}};
    const auto found = prefixes.find(locale.substr(0, 2));
    return found == prefixes.end() ? Language::RU : found->second;
}

std::string localeOfDefaults(std::string_view path)
{
    std::ifstream file{std::string(path)};
    std::map<std::string, std::string, std::less<>> values;
    for (std::string line; std::getline(file, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = unquoted(line.substr(equals + 1));
    }
    for (const char* variable : LOCALE_VARIABLES) {
        const auto found = values.find(variable);
        if (found != values.end() && !found->second.empty())
            return found->second;
    }
    return {};
}

Language language()
{
    try {
        for (const char* variable : LOCALE_VARIABLES) {
            const char* value = std::getenv(variable);
            if (value != nullptr && value[0] != '\0')
                return languageOfLocale(value);
        }
        return languageOfLocale(localeOfDefaults(DEFAULT_LOCALE_FILE));
    } catch (...) {
        return Language::RU;
    }
}

} // namespace orvex_signer
