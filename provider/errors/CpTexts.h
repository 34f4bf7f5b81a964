#pragma once

#include "base/l10n/Localization.h"

// The message catalogue of the crypto provider, its key stores, devices and PKCS#11 layer ("CP-" keys).
namespace cp
{
const Localization& localization();
} // namespace cp
