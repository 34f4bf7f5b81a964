#pragma once

#include "base/l10n/Localization.h"

namespace zip
{

// The texts of the archive layer ("Z-" keys).
const Localization& localization();

} // namespace zip
