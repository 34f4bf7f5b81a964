#pragma once

#include "base/l10n/Language.h"
#include "dialogs/window/Panels.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gui
{

// Language -> row key -> text (system encoding); rows are visited in ascending order of their keys.
using TranslationTable = std::map<Language, std::map<std::string, std::string>>;

// The filter texts the page may send in either language.
const TranslationTable& localizedFilters();

// The row whose Russian text, else whose English text, contains text (the empty text matches the first
// row) gives its text in language; a language without rows of its own takes the English ones. A text that
// matches no row comes back unchanged.
std::string translateString(const TranslationTable& table, std::string_view text, Language language);

// Panel titles and filter texts in the language of the user's locale, read anew at each call.
std::string translateTitle(std::string_view title);
std::vector<Filter> translateFilters(const std::vector<Filter>& filters);

} // namespace gui
