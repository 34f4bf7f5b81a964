#pragma once

// A new GOST key pair put into a container record: what key generation through a context and the
// admin tool's creation of a whole container share.

#include "platform/csp/core/ContainerRecord.h"
#include "platform/csp/core/GostKeys.h"
#include "platform/csp/core/KeyMaterial.h"
#include "platform/csp/core/Secret.h"

#include <string>

namespace csp
{

// The parameter set a new key gets when the caller chose none.
std::string defaultGostParamSet(const GostAlgorithm& algorithm);

// Puts the key into the record under keySpec: its public key, and its private key sealed under the
// password. The key is freed and its PKCS#8 form wiped; the private scalar is returned for a caller that
// keeps the key unlocked.
KeyMaterial sealNewKey(ContainerRecord& record, PkeyPtr key, const GostAlgorithm& algorithm, DWORD keySpec,
                       const Secret& password);

} // namespace csp
