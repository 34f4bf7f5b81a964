#include "api/entry/PropertyAccess.h"

#include "api/entry/SystemHost.h"
#include "api/properties/ClientProperties.h"
#include "api/properties/PropertyQuota.h"
#include "api/sessions/ORVEXSigner.h"
#include "base/errors/CommandErrors.h"
#include "base/l10n/SignerTexts.h"
#include "commands/detector/SwtToken.h"

#include <string>

namespace orvex_signer
{

bool mayAccessGlobalProperty(std::string_view origin, std::string_view key, bool forWriting)
{
    if (origin == SYSTEM_HOST_NAME)
        return true;
    // the held sites say which sites the user turned away: no page reads or writes them
    if (key == QS_COMMANDS || key == QS_PORT_AUTOSELECT || key == detector::SWT_PROPERTY ||
        key == client_prop::OWNERS_KEY || key == QS_WINDOWS_HELD)
        return false;
    if (key.find(isFileFlag) != std::string_view::npos || key.find('@') != std::string_view::npos)
        return false;
    // the user's language is chosen in the control panel alone
    if (forWriting && (key == ORVEX_SIGNER_ID || key == QS_LANGUAGE))
        return false;
    return true;
}

void checkGlobalPropertyAccess(std::string_view origin, std::string_view key, bool forWriting)
{
    if (!mayAccessGlobalProperty(origin, key, forWriting))
        throw CommandIsForbidden(localization().message("QS-008003", std::string(origin).c_str()), 206);
}

} // namespace orvex_signer
