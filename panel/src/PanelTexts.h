#pragma once

#include "base/l10n/Localization.h"

#include <span>
#include <string>

namespace control_panel
{

// Every text the control panel shows, by its "QSCP-" code, in Russian (Windows-1251) and English.
// Ukrainian readers get the English texts.
const Localization& localization();
// A text of that catalogue in UTF-8, as the core library and its dialogs take it.
std::string panelText(const char* code);

// The rows the catalogue is built from (Russian in UTF-8; English stored as written).
std::span<const CatalogueText> catalogueRows();

} // namespace control_panel
