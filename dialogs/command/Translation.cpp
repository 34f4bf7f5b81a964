/*
 * Translates panel titles and filter texts by finding which known row a text belongs to, then
 * reading that row in the wanted language. Both public translators go through translateString,
 * which gets a row key from matchingRow and looks the key up again under the target language. The
 * tables are constant and built on first use.
 */
#include "dialogs/command/Translation.h"

#include "base/system/Installation.h"

#include <optional>

namespace gui
{
namespace
{

const TranslationTable& titles()
{
    static const TranslationTable table{
        {Language::RU,
         {{"TITLE_FILE", "Укажите файл для сохранения"},
          {"TITLE_FOLDER", "Укажите папку для обмена"},
          {"TITLE_KEYSTORE", "Выбор хранилища ключей"}}},
        {Language::EN,
         {{"TITLE_FILE", "Specify the file to save"},
          {"TITLE_FOLDER", "Specify the folder for data exchange"},
          {"TITLE_KEYSTORE", "Select keystore"}}},
    };
    return table;
}

// The search is case-sensitive and stops at the first hit in key order. "keystore" is in no
// Russian title, so the English pass finds it in "Select keystore" and gives TITLE_KEYSTORE.
std::optional<std::string> matchingRow(const TranslationTable& table, Language language, std::string_view text)
{
    const auto rows = table.find(language);
    if (rows == table.end())
        return std::nullopt;
    for (const auto& [key, rowText] : rows->second)
        if (rowText.find(text) != std::string::npos)
            return key;
    return std::nullopt;
}

} // namespace

const TranslationTable& localizedFilters()
{
    static const TranslationTable table{
        {Language::RU, {{"FILTER_ALLFILES", "Все файлы"}, {"FILTER_KEYSTORE", "Хранилище ключей (*.dat)"}}},
        {Language::EN, {{"FILTER_ALLFILES", "All files"}, {"FILTER_KEYSTORE", "Keystore (*.dat)"}}},
    };
    return table;
}

std::string translateString(const TranslationTable& table, std::string_view text, Language language)
{
    std::optional<std::string> key = matchingRow(table, Language::RU, text);
    if (!key)
        key = matchingRow(table, Language::EN, text);
    if (!key)
        return std::string(text);
    // Languages without texts of their own (Ukrainian) are shown the English ones.
    auto rows = table.find(language);
    if (rows == table.end())
        rows = table.find(Language::EN);
    // at() throws when the row is missing, so a key added to one language must be added to the
    // others too.
    return rows->second.at(*key);
}

std::string translateTitle(std::string_view title)
{
    return translateString(titles(), title, orvex_signer::language());
}

std::vector<Filter> translateFilters(const std::vector<Filter>& filters)
{
    // Read once, so the filters of one panel share a language.
    const Language language = orvex_signer::language();
    std::vector<Filter> translated;
    translated.reserve(filters.size());
    for (const Filter& filter : filters)
        translated.push_back({translateString(localizedFilters(), filter.text, language), filter.pattern});
    return translated;
}

} // namespace gui
