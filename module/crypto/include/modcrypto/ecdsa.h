/* ECDSA verification on six built-in prime curves. Coordinates and private keys travel in 72-byte
 * buffers holding the value big-endian in their last 8 n bytes (n the curve's word count in 64-bit
 * words); hashes and signatures are byte strings of the caller's length. */
#ifndef MODCRYPTO_ECDSA_H
#define MODCRYPTO_ECDSA_H

#include "modcrypto/gost3410.h"

MODCRYPTO_BEGIN_DECLS

#define ECDSA_FIELD_BYTES 72
#define ECDSA_PARAMS_TAG 0xb2b2b2b2u

typedef struct ecdsa_params {
    uint64_t tag;
    int32_t n;
    uword_t a[ECP_SLOT_WORDS], b[ECP_SLOT_WORDS], p[ECP_SLOT_WORDS], q[ECP_SLOT_WORDS];
    uword_t x[ECP_SLOT_WORDS], y[ECP_SLOT_WORDS], spare[ECP_SLOT_WORDS];
    uint64_t valid;
} ecdsa_params;

typedef ec_opt_data ecdsa_opt_data;
typedef struct ecdsa_ctx ecdsa_ctx;

/* prime192v3, P-192, P-224, P-256, P-384, P-521 (parameter numbers 32..37). */
MODCRYPTO_API extern const ecdsa_params ECDSA_DEFAULT_PARAMS_1, ECDSA_DEFAULT_PARAMS_2, ECDSA_DEFAULT_PARAMS_3,
    ECDSA_DEFAULT_PARAMS_4, ECDSA_DEFAULT_PARAMS_5, ECDSA_DEFAULT_PARAMS_6;

MODCRYPTO_API ecdsa_ctx *ec_dsa_alloc(void);
MODCRYPTO_API int ec_dsa_init_verify(ecdsa_ctx *ctx, const ecdsa_params *params, const uint8_t *X, const uint8_t *Y);
MODCRYPTO_API int ec_dsa_opt_verify(ecdsa_ctx *ctx, const ecdsa_opt_data *opt_g, const ecdsa_opt_data *opt_q,
                                    const uint8_t *hash, int hash_len, const uint8_t *signature, int signature_len);
MODCRYPTO_API int ec_dsa_verify(ecdsa_ctx *ctx, const uint8_t *hash, int hash_len, const uint8_t *signature,
                                int signature_len);
MODCRYPTO_API int ec_dsa_params_get_sign_len(const ecdsa_params *params, int *out_len);
MODCRYPTO_API int ecdsa_params_equals(const ecdsa_params *saved, const ecdsa_params *params);
MODCRYPTO_API void ecdsa_clear(ecdsa_ctx *ctx);
MODCRYPTO_API void ec_dsa_free(ecdsa_ctx *ctx);
MODCRYPTO_API int ec_dsa_get_public_by_private(const ecdsa_params *params, const uint8_t *d, uint8_t *X, uint8_t *Y);
MODCRYPTO_API int ecdsa_opt_data_create(ecdsa_opt_data **out, const ecdsa_params *params, const uword_t *x,
                                        const uword_t *y, int count);
MODCRYPTO_API int ec_dsa_params_opt_data_create(ecdsa_opt_data **out, const ecdsa_params *params, int count);
MODCRYPTO_API int ec_dsa_publickey_opt_data_create(ecdsa_opt_data **out, const ecdsa_params *params, const uint8_t *X,
                                                   const uint8_t *Y, int count);
MODCRYPTO_API void ec_dsa_opt_data_destroy(ecdsa_opt_data *record);

MODCRYPTO_END_DECLS

#endif
