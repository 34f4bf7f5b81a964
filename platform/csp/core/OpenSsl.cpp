/*
 * Loads the GOST engine once per process and looks up digests and ciphers in it by NID. Failures
 * go through openSslFailure, which empties OpenSSL's error queue before throwing.
 */
#include "platform/csp/core/OpenSsl.h"

#include "platform/csp/core/CspError.h"

#include <openssl/err.h>

#include <mutex>

namespace csp
{

ENGINE* gostEngine()
{
    static std::once_flag once;
    static ENGINE* engine = nullptr;
    // Runs once even when loading fails: engine then stays null, and each later call throws again
    // without another attempt. Concurrent first callers wait for the outcome.
    std::call_once(once, [] {
        ENGINE* candidate = ENGINE_by_id("gost");
        if (candidate == nullptr)
            return;
        if (ENGINE_init(candidate) != 1 || ENGINE_register_pkey_asn1_meths(candidate) != 1) {
            ENGINE_free(candidate);
            return;
        }
        engine = candidate;
    });
    if (engine == nullptr)
        openSslFailure(0x8009001Du); // NTE_PROVIDER_DLL_FAIL
    return engine;
}

const EVP_MD* gostDigest(int nid)
{
    const EVP_MD* digest = ENGINE_get_digest(gostEngine(), nid);
    if (digest == nullptr)
        openSslFailure(NTE_BAD_ALGID);
    return digest;
}

const EVP_CIPHER* gostCipher(int nid)
{
    const EVP_CIPHER* cipher = ENGINE_get_cipher(gostEngine(), nid);
    if (cipher == nullptr)
        openSslFailure(NTE_BAD_ALGID);
    return cipher;
}

void openSslFailure(unsigned code)
{
    ERR_clear_error();
    throw CspError(code);
}

} // namespace csp
