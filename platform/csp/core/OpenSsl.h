#pragma once

// OpenSSL with the GOST engine, as the CSP uses it: the engine is taken by id and handed to every
// call that needs it; the process's default algorithms stay as they were.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>

#include <memory>

namespace csp
{

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The initialised GOST engine; throws CspError(NTE_PROVIDER_DLL_FAIL) when it cannot be loaded.
// The engine's key types are made known to OpenSSL's key encoders (nothing becomes a default).
ENGINE* gostEngine();

// The engine's digest or cipher of that NID; throws CspError(NTE_BAD_ALGID) when it has none.
const EVP_MD* gostDigest(int nid);
const EVP_CIPHER* gostCipher(int nid);

// Drops the error queue that a failed OpenSSL call left behind, and throws CspError(code).
[[noreturn]] void openSslFailure(unsigned code);

} // namespace csp
