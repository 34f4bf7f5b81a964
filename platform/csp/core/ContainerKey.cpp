#include "platform/csp/core/ContainerKey.h"

#include "base/text/SecureZero.h"
#include "platform/csp/core/CspError.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/KeyLock.h"
#include "platform/csp/core/PasswordPrompt.h"

namespace csp
{

PkeyPtr unlockContainerKey(const ContainerRecord& record, const Settings& settings, const Secret& preset)
{
    if (!record.hasKey())
        throw CspError(NTE_NO_KEY);
    const Secret password = !preset.empty()
                                ? Secret(preset.text())
                                : askPassword(settings, "Password for key container " + record.fullyQualifiedName());
    der::Bytes info = openPrivateKey(record, password);
    try {
        PkeyPtr key = gostKeyFromPrivateKeyInfo(info);
        qs::secureZero(&info);
        return key;
    } catch (...) {
        qs::secureZero(&info);
        throw;
    }
}

} // namespace csp
