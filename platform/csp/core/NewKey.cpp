/*
 * Picks a default parameter set by key algorithm, and moves a freshly generated key into a
 * container record. The plain PKCS#8 encoding lives only while the scalar is extracted and the key
 * sealed.
 */
#include "platform/csp/core/NewKey.h"

#include "base/text/SecureZero.h"
#include "platform/csp/core/KeyLock.h"

namespace csp
{

std::string defaultGostParamSet(const GostAlgorithm& algorithm)
{
    switch (algorithm.keyAlgorithm) {
    case CALG_GR3410_12_256:
        return "1.2.643.7.1.2.1.1.1";
    case CALG_GR3410_12_512:
        return "1.2.643.7.1.2.1.2.1";
    default:
        return "1.2.643.2.2.35.1";
    }
}

KeyMaterial sealNewKey(ContainerRecord& record, PkeyPtr key, const GostAlgorithm& algorithm, DWORD keySpec,
                       const Secret& password)
{
    record.keySpec = keySpec;
    record.publicKey = gostPublicKeyOf(key.get());
    der::Bytes info = gostPrivateKeyInfo(key.get());
    key.reset();
    KeyMaterial scalar;
    try {
        scalar = gostPrivateScalar(info, algorithm);
        sealPrivateKey(record, info, password);
    } catch (...) {
        // An exception would skip the wipe below, so the encoding is cleared here before it
        // travels on.
        qs::secureZero(&info);
        throw;
    }
    qs::secureZero(&info);
    return scalar;
}

} // namespace csp
