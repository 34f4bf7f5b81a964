#pragma once

#include "base/l10n/Localization.h"

namespace qs
{

// Texts of the text, file, library, hex, Base64 and random-byte helpers (keys "QS-" and four digits).
const Localization& localization();

} // namespace qs
