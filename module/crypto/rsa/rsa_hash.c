/* One-shot SHA digests for MGF1, through the library's SHA families. */
#include "modcrypto/sha.h"
#include "rsa_internal.h"

#define RSA_ONE_SHOT(family, data, len, out)                                                                  \
    do {                                                                                                      \
        family##_ctx *c = family##_alloc();                                                                   \
        if (!c)                                                                                               \
            return 0;                                                                                         \
        int ok = family##_init(c) == 0 && family##_update(c, data, (int32_t)len) == 0 &&                      \
                 family##_dofinal(c, out) == 0;                                                               \
        family##_free(c);                                                                                     \
        if (!ok)                                                                                              \
            return 0;                                                                                         \
    } while (0)

int rsa_hash(int hash_type, const uint8_t *data, size_t len, uint8_t *out)
{
    switch (hash_type) {
    case RSA_HASH_SHA1: RSA_ONE_SHOT(sha_1, data, len, out); return 20;
    case RSA_HASH_SHA256: RSA_ONE_SHOT(sha_256, data, len, out); return 32;
    case RSA_HASH_SHA384: RSA_ONE_SHOT(sha_384, data, len, out); return 48;
    case RSA_HASH_SHA512: RSA_ONE_SHOT(sha_512, data, len, out); return 64;
    default: return 0;
    }
}
