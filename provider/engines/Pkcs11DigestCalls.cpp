/*
 * Runs one hash on a caller's PKCS#11 session in the order the standard demands, C_DigestInit,
 * C_DigestUpdate, C_DigestFinal, and raises an exception on a failing return code; it keeps no
 * state of its own.
 */
#include "provider/engines/Pkcs11DigestCalls.h"

#include "pkcs11/binding/EnsureSuccess.h"
#include "pkcs11/binding/TwoCallOutput.h"
#include "pkcs11/helper/Mechanisms.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>

namespace pkcs11_digest
{

void refuseTestParamSet(const AlgorithmId& algorithm, std::string_view paramSetOid)
{
    // Any other text passes, an empty one included, because the mechanism is sent without a
    // parameter and cannot select a set.
    if (isGost2001(algorithm) && paramSetOid == gost3411::TEST_PARAM_SET.toString())
        throw FunctionNotImplemented();
}

void init(const Pkcs11& module, CK_SESSION_HANDLE session, const AlgorithmId& algorithm)
{
    CK_MECHANISM mechanism{pkcs11::digestAlgorithm(algorithm), nullptr, 0};
    pkcs11::ENSURE_SUCCESS(module.get()->C_DigestInit(session, &mechanism));
}

void update(const Pkcs11& module, CK_SESSION_HANDLE session, const ByteVector& data)
{
    pkcs11::ENSURE_SUCCESS(
        module.get()->C_DigestUpdate(session, const_cast<CK_BYTE_PTR>(data.data()), data.size()));
}

ByteVector doFinal(const Pkcs11& module, CK_SESSION_HANDLE session, Endian endian)
{
    // C_DigestFinal with a null buffer only reports a length and leaves the operation active, so
    // the same call can be repeated with a buffer.
    ByteVector digest = pkcs11::twoCallOutput(
        [&](CK_BYTE_PTR out, CK_ULONG_PTR length) { return module.get()->C_DigestFinal(session, out, length); });
    if (endian == ENDIAN_1)
        std::reverse(digest.begin(), digest.end());
    return digest;
}

} // namespace pkcs11_digest
