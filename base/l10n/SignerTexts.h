#pragma once

#include "base/l10n/Localization.h"

namespace orvex_signer
{

// Texts of the signer as a whole: sessions, properties, command errors, dialogs, password policy, file
// commands, request front, local server, self-update and control panel (keys "QS-" and six digits).
const Localization& localization();

} // namespace orvex_signer
