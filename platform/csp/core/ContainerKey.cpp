/*
 * Gets the password from the preset or, if that is empty, from the user, opens the container's
 * sealed key with it and returns the private scalar for the container's algorithm.
 */
#include "platform/csp/core/ContainerKey.h"

#include "platform/csp/core/CspError.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/KeyLock.h"
#include "platform/csp/core/PasswordPrompt.h"

namespace csp
{

KeyMaterial unlockContainerKey(const ContainerRecord& record, const Settings& settings, const Secret& preset,
                               const std::string& asker)
{
    // Checked first, so that nobody is asked for a password to a container without a key, and
    // because the algorithm dereferenced below is set only along with a key.
    if (!record.hasKey())
        throw CspError(NTE_NO_KEY);
    const Secret password = !preset.empty()
                                ? Secret(preset.text())
                                : askPassword(settings, passwordPrompt(record.fullyQualifiedName(), false), asker);
    const KeyMaterial info = openPrivateKey(record, password);
    return gostPrivateScalar(info.view(), *record.publicKey.algorithm);
}

} // namespace csp
