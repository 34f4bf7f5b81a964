#pragma once

// The texts of the CSP's password window, in the language of the user's locale: Russian when the
// locale (LC_ALL, else LC_MESSAGES, else LANG) names Russian, English otherwise. Shared by the
// libraries, which build the prompt, and the window program, which labels its buttons. UTF-8.

#include <cstdlib>
#include <string>
#include <string_view>

namespace csp
{

struct PromptTexts {
    const char* containerPassword; // followed by the container's fully qualified name
    const char* newContainerPassword;
    const char* ok;
    const char* cancel;
};

inline constexpr PromptTexts ENGLISH_PROMPTS{"Password for key container ", "New password for key container ", "OK",
                                            "Cancel"};
inline constexpr PromptTexts RUSSIAN_PROMPTS{
    "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB5\xD0\xB2\xD0\xBE\xD0\xB3"
    "\xD0\xBE \xD0\xBA\xD0\xBE\xD0\xBD\xD1\x82\xD0\xB5\xD0\xB9\xD0\xBD\xD0\xB5\xD1\x80\xD0\xB0 ", // Пароль ключевого контейнера
    "\xD0\x9D\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9 \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xD0\xBA\xD0\xBB\xD1\x8E"
    "\xD1\x87\xD0\xB5\xD0\xB2\xD0\xBE\xD0\xB3\xD0\xBE \xD0\xBA\xD0\xBE\xD0\xBD\xD1\x82\xD0\xB5\xD0\xB9\xD0\xBD\xD0\xB5"
    "\xD1\x80\xD0\xB0 ", // Новый пароль ключевого контейнера
    "OK",
    "\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0", // Отмена
};

// The locale that decides the messages' language, as the C library chooses it.
inline std::string_view messagesLocale(const char* (*lookup)(const char*))
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

inline const PromptTexts& promptTexts(std::string_view locale)
{
    return locale.substr(0, 2) == "ru" ? RUSSIAN_PROMPTS : ENGLISH_PROMPTS;
}

inline const PromptTexts& promptTextsOfEnvironment()
{
    return promptTexts(messagesLocale([](const char* name) -> const char* { return std::getenv(name); }));
}

} // namespace csp
