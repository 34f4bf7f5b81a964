/* RSA over the big numbers of mbed TLS: raw public and private operations, PKCS #1 v1.5
 * signatures and decryption, and OAEP decryption with MGF1 (empty label). Numbers travel as
 * big-endian byte strings of exactly the modulus length. */
#ifndef MODCRYPTO_RSA_H
#define MODCRYPTO_RSA_H

#include "modcrypto/common.h"

MODCRYPTO_BEGIN_DECLS

/* Hash types of the RSA family. */
enum rsa_hash_type {
    RSA_HASH_NONE = 0,
    RSA_HASH_SHA1 = 3,
    RSA_HASH_SHA224 = 4,
    RSA_HASH_SHA256 = 5,
    RSA_HASH_SHA384 = 6,
    RSA_HASH_SHA512 = 7
};

typedef struct rsa_ctx rsa_ctx;

/* Digests of the empty string: the lHash values of OAEP. */
MODCRYPTO_API extern const uint8_t LHASH_SHA1[20];
MODCRYPTO_API extern const uint8_t LHASH_SHA256[32];
MODCRYPTO_API extern const uint8_t LHASH_SHA384[48];
MODCRYPTO_API extern const uint8_t LHASH_SHA512[64];

MODCRYPTO_API rsa_ctx *_rsa_alloc(void);
/* Loads a key: modulus n of (bits + 7) / 8 bytes whose bit length must be exactly bits, public
 * exponent e, private exponent d (same length as n) or NULL. */
MODCRYPTO_API int _rsa_init(rsa_ctx *ctx, int bits, uint32_t e, const uint8_t *d, const uint8_t *n);
MODCRYPTO_API void _rsa_free(rsa_ctx *ctx);
MODCRYPTO_API int rsa_public(rsa_ctx *ctx, const uint8_t *in, uint8_t *out);
MODCRYPTO_API int rsa_private(rsa_ctx *ctx, const uint8_t *in, uint8_t *out);
MODCRYPTO_API int _rsa_pkcs1_verify(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len,
                                    const uint8_t *signature);
MODCRYPTO_API int rsa_pkcs1_v15_verify(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len,
                                       const uint8_t *signature);
MODCRYPTO_API int _rsa_pkcs1_sign(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len, uint8_t *out);
MODCRYPTO_API int _rsa_pkcs1_v15_sign(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len, uint8_t *out);
/* out_len: capacity in, message length out. */
MODCRYPTO_API int _rsa_pkcs1_decrypt(rsa_ctx *ctx, const uint8_t *in, uint8_t *out, size_t *out_len);
MODCRYPTO_API int rsa_pkcs1_v15_decrypt(rsa_ctx *ctx, const uint8_t *in, uint8_t *out, size_t *out_len);
MODCRYPTO_API int _rsa_decrypt_oaep(rsa_ctx *ctx, int hash_type, const uint8_t *in, uint8_t *out, size_t *out_len);
MODCRYPTO_API void mgf(int hash_type, const uint8_t *seed, size_t seed_len, uint8_t *out, size_t out_len);
MODCRYPTO_API int get_hash_len(int hash_type);
MODCRYPTO_API const uint8_t *oaep_get_lhash(int hash_type);

MODCRYPTO_END_DECLS

#endif
