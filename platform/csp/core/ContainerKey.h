#pragma once

// A container's private key, unlocked with its password: the one the caller set by program, or the
// user's answer to the password program.

#include "platform/csp/core/ContainerRecord.h"
#include "platform/csp/core/KeyMaterial.h"
#include "platform/csp/core/Secret.h"
#include "platform/csp/core/Settings.h"

namespace csp
{

// The private scalar (see gostPrivateScalar). CspError(NTE_NO_KEY) for a container without key,
// SCARD_W_WRONG_CHV for a wrong password, SCARD_W_CANCELLED_BY_USER when no password comes. asker: who
// asks (askPassword).
KeyMaterial unlockContainerKey(const ContainerRecord& record, const Settings& settings, const Secret& preset,
                               const std::string& asker = {});

} // namespace csp
