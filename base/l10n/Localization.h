#pragma once

#include "base/l10n/Language.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One row of a catalogue as written in the source: the Russian text in UTF-8, the English text in ASCII.
struct CatalogueText {
    std::string_view key;
    std::string_view russianUtf8;
    std::string_view english;
};

// A message catalogue: maps each key to its Russian (Windows-1251) and English text and answers in its
// current language. Each layer owns one, built once on first use:
//
//     const Localization& localization()
//     {
//         static const Localization catalogue{
//             {"ASN1-001001", "Текст по-русски", "English text"},
//         };
//         return catalogue;
//     }
//
// Catalogues are constant objects; only the current language changes (through setLanguage).
class Localization
{
  public:
    using Table = std::map<std::string, std::string>;
    using TextList = std::vector<std::pair<std::string, std::string>>;

    // Texts exactly as they are to be stored (Russian already in Windows-1251).
    Localization(const TextList& russian, const TextList& english);
    // Rows written in UTF-8; the Russian texts are converted to Windows-1251 here, once.
    Localization(std::initializer_list<CatalogueText> rows);

    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    void setLanguage(Language language) const;
    Language language() const;

    // The stored text of the key in the current language, valid as long as the catalogue. A key that
    // the table does not hold throws std::out_of_range. With UK selected (no catalogue has a Ukrainian
    // table) the English text is returned.
    const char* message(const char* key) const;

    // The text with "%1".."%5" replaced by the arguments; a null argument leaves its placeholder.
    std::string message(std::string_view key, const char* a1, const char* a2 = nullptr,
                        const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr) const;

  private:
    const Table& currentTable() const;

    std::map<Language, Table> tables_;
    mutable std::atomic<Language> language_{Language::RU};
};
