#pragma once

#include "base/l10n/Localization.h"

#include <span>

namespace control_panel
{

// Every text the control panel shows, by its "QSCP-" code, in Russian (Windows-1251) and English.
// Ukrainian readers get the English texts.
const Localization& localization();

// The rows the catalogue is built from (Russian in UTF-8; English stored as written).
std::span<const CatalogueText> catalogueRows();

} // namespace control_panel
