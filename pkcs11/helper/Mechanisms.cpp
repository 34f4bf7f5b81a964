/*
 * Translates a one-byte key id into label text and a digest algorithm into the hash mechanism the
 * modules know. Neither function keeps state or calls a module, so no session is needed.
 */
#include "pkcs11/helper/Mechanisms.h"

#include "pki/x509/X509Errors.h"

#include <cstdio>

namespace pkcs11
{

std::string keyLabel(std::uint8_t id)
{
    if (id == 0)
        return {};
    // Room for two digits and the terminator: 0x0A gives "a", 0xFF gives "ff".
    char text[3];
    std::snprintf(text, sizeof(text), "%x", id);
    return text;
}

CK_MECHANISM_TYPE digestAlgorithm(const AlgorithmId& algorithm)
{
    // Holds pointers, so building the table copies no AlgorithmId.
    const std::pair<const AlgorithmId*, CK_MECHANISM_TYPE> table[] = {
        {&GOST_R_3411_1994, CKM_GOSTR3411},  {&GOST_R_3411_2012_256, CKM_GOSTR3411_12_256},
        {&GOST_R_3411_2012_512, CKM_GOSTR3411_12_512}, {&SHA1, CKM_SHA_1},
        {&SHA224, CKM_SHA224},                {&SHA256, CKM_SHA256},
        {&SHA384, CKM_SHA384},                {&SHA512, CKM_SHA512},
    };
    for (const auto& [digest, mechanism] : table) {
        if (algorithm == *digest)
            return mechanism;
    }
    throw UnsupportedAlgorithm(algorithm.name());
}

} // namespace pkcs11
