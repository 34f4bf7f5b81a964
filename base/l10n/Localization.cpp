#include "base/l10n/Localization.h"

#include "base/l10n/Replace.h"
#include "base/text/Encoding.h"

#include <stdexcept>

namespace
{

Localization::Table toTable(const Localization::TextList& texts)
{
    return Localization::Table(texts.begin(), texts.end());
}

} // namespace

Localization::Localization(const TextList& russian, const TextList& english)
{
    tables_.emplace(Language::RU, toTable(russian));
    tables_.emplace(Language::EN, toTable(english));
}

Localization::Localization(std::initializer_list<CatalogueText> rows)
{
    Table& russian = tables_[Language::RU];
    Table& english = tables_[Language::EN];
    for (const CatalogueText& row : rows) {
        russian.emplace(row.key, encoding::utf8_to_cp1251(row.russianUtf8));
        english.emplace(row.key, row.english);
    }
}

void Localization::setLanguage(Language language) const
{
    language_.store(language, std::memory_order_relaxed);
}

Language Localization::language() const
{
    return language_.load(std::memory_order_relaxed);
}

const Localization::Table& Localization::currentTable() const
{
    auto it = tables_.find(language());
    if (it == tables_.end())
        it = tables_.find(Language::EN);
    if (it == tables_.end())
        throw std::out_of_range("message catalogue has no table for the current language");
    return it->second;
}

const char* Localization::message(const char* key) const
{
    const Table& table = currentTable();
    const auto it = key ? table.find(key) : table.end();
    if (it == table.end())
        throw std::out_of_range(std::string("unknown message key: ") + (key ? key : "(null)"));
    return it->second.c_str();
}

std::string Localization::message(std::string_view key, const char* a1, const char* a2, const char* a3,
                                  const char* a4, const char* a5) const
{
    const std::string keyText(key);
    return qs::replace(message(keyText.c_str()), a1, a2, a3, a4, a5);
}
