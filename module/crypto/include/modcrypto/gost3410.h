/* GOST R 34.10 signature verification and keys: the 1994 standard (discrete logarithms modulo a
 * prime of up to 1024 bits), the 2001 standard (256-bit curves, also used for 256-bit keys of the
 * 2012 standard) and the 2012 standard with 512-bit curves. Byte strings are big-endian numbers;
 * public keys are X and Y given separately; signatures are r followed by s. */
#ifndef MODCRYPTO_GOST3410_H
#define MODCRYPTO_GOST3410_H

#include "modcrypto/ecp.h"
#include "modcrypto/gost3410_cofactor.h"

MODCRYPTO_BEGIN_DECLS

#define GOST3410EC_WORDS INT_WORDS(256)
#define GOST3410EC_2012_WORDS INT_WORDS(512)
#define GOST3410_P_WORDS INT_WORDS(1024)
#define GOST3410_Q_WORDS INT_WORDS(256)

#define GOST3410_PARAMS_TAG 0x42424242u
#define GOST3410EC_PARAMS_TAG 0x52525252u
#define GOST3410EC_2012_PARAMS_TAG 0x72727272u

/* Parameter records (read-only); a record is usable when its tag matches and valid is 1. */
typedef struct gost3410_params {
    uint32_t tag;
    uint32_t reserved;
    uword_t p[GOST3410_P_WORDS];
    uword_t q[GOST3410_Q_WORDS];
    uword_t a[GOST3410_P_WORDS];
    uint64_t valid;
} gost3410_params;

typedef struct gost3410ec_int_params {
    uint64_t tag;
    uword_t p[GOST3410EC_WORDS], a[GOST3410EC_WORDS], b[GOST3410EC_WORDS];
    uword_t q[GOST3410EC_WORDS], x[GOST3410EC_WORDS], y[GOST3410EC_WORDS];
    uint64_t valid;
} gost3410ec_int_params_t;

typedef struct gost3410ec_2012_params {
    uint64_t tag;
    uword_t p[GOST3410EC_2012_WORDS], a[GOST3410EC_2012_WORDS], b[GOST3410EC_2012_WORDS];
    uword_t q[GOST3410EC_2012_WORDS], x[GOST3410EC_2012_WORDS], y[GOST3410EC_2012_WORDS];
    uint64_t valid;
} gost3410ec_2012_params;

/* Comb precomputation of one point, made once and passed to the optimised calls: h teeth (0 for
 * a record without table) and 2^h affine entries of 2n words in the curve's internal form. */
typedef struct ec_opt_data {
    uint64_t tag;
    int32_t h;
    int32_t n;
    uword_t table[];
} ec_opt_data;
typedef ec_opt_data gost3410ec_opt_data;
typedef ec_opt_data gost3410ec_2012_opt_data;

typedef struct gost3410_ctx gost3410_ctx;
typedef struct gost3410ec_ctx gost3410ec_ctx;
typedef struct gost3410ec_ctx gost3410ec_2012_ctx;

/* Built-in records, numbered 9..17 (1994), 18..23 (2001), 24..31 (2012) by the verification
 * object. */
MODCRYPTO_API extern const gost3410_params GOST3410_DEFAULT_PARAMS_1, GOST3410_DEFAULT_PARAMS_2,
    GOST3410_DEFAULT_PARAMS_3, GOST3410_DEFAULT_PARAMS_4, GOST3410_DEFAULT_PARAMS_5, GOST3410_DEFAULT_PARAMS_6,
    GOST3410_DEFAULT_PARAMS_7, GOST3410_DEFAULT_PARAMS_8, GOST3410_DEFAULT_PARAMS_9;
MODCRYPTO_API extern const gost3410ec_int_params_t GOST3410EC_DEFAULT_PARAMS_1, GOST3410EC_DEFAULT_PARAMS_2,
    GOST3410EC_DEFAULT_PARAMS_3, GOST3410EC_DEFAULT_PARAMS_4, GOST3410EC_DEFAULT_PARAMS_5, GOST3410EC_DEFAULT_PARAMS_6;
MODCRYPTO_API extern const gost3410ec_2012_params GOST3410EC_2012_DEFAULT_PARAMS_1, GOST3410EC_2012_DEFAULT_PARAMS_2,
    GOST3410EC_2012_DEFAULT_PARAMS_3, GOST3410EC_2012_DEFAULT_PARAMS_4, GOST3410EC_2012_DEFAULT_PARAMS_5,
    GOST3410EC_2012_DEFAULT_PARAMS_6, GOST3410EC_2012_DEFAULT_PARAMS_7, GOST3410EC_2012_DEFAULT_PARAMS_8;

/* GOST R 34.10-2001 (32-byte numbers). */
MODCRYPTO_API gost3410ec_ctx *gost3410ec_alloc(void);
MODCRYPTO_API int gost3410ec_init_verify(gost3410ec_ctx *ctx, const gost3410ec_int_params_t *params, const uint8_t *X,
                                         const uint8_t *Y);
MODCRYPTO_API int gost3410ec_opt_verify(gost3410ec_ctx *ctx, const gost3410ec_opt_data *opt_g,
                                        const gost3410ec_opt_data *opt_q, const uint8_t *hash, const uint8_t *signature);
MODCRYPTO_API int gost3410ec_verify(gost3410ec_ctx *ctx, const uint8_t *hash, const uint8_t *signature);
MODCRYPTO_API void gost3410ec_clear(gost3410ec_ctx *ctx);
MODCRYPTO_API void gost3410ec_free(gost3410ec_ctx *ctx);
MODCRYPTO_API int gost3410ec_params_equals(const gost3410ec_int_params_t *saved, const gost3410ec_int_params_t *params);
MODCRYPTO_API int gost3410ec_get_public_by_private(const gost3410ec_int_params_t *params, const uint8_t *d, uint8_t *X,
                                                   uint8_t *Y);
/* out: 33 bytes, the lowest bit of Y then X. */
MODCRYPTO_API int gost3410ec_compress_public_key(const gost3410ec_int_params_t *params, const uint8_t *X,
                                                 const uint8_t *Y, uint8_t *out);
MODCRYPTO_API int gost3410ec_decompress_public_key(const gost3410ec_int_params_t *params, const uint8_t *in, uint8_t *X,
                                                   uint8_t *Y);
/* out: X then Y of d times the peer's point (64 bytes). */
MODCRYPTO_API int gost3410ec_dh_core(const gost3410ec_int_params_t *params, const gost3410ec_opt_data *opt,
                                     const uint8_t *d, const uint8_t *X, const uint8_t *Y, uint8_t *out);
/* out: only X of the shared point (32 bytes). */
MODCRYPTO_API int gost3410ec_dh(const gost3410ec_int_params_t *params, const uint8_t *d, const uint8_t *X,
                                const uint8_t *Y, uint8_t *out);
MODCRYPTO_API int gost3410ec_opt_dh(const gost3410ec_int_params_t *params, const gost3410ec_opt_data *opt,
                                    const uint8_t *d, const uint8_t *X, const uint8_t *Y, uint8_t *out);
/* Comb record of the point (x, y) given as words, with count + 1 teeth (count 0: no table). */
MODCRYPTO_API int gost3410ec_opt_data_create(gost3410ec_opt_data **out, const gost3410ec_int_params_t *params,
                                             const uword_t *x, const uword_t *y, int count);
MODCRYPTO_API int gost3410ec_params_opt_data_create(gost3410ec_opt_data **out, const gost3410ec_int_params_t *params,
                                                    int count);
/* The same for a public key given as bytes, after checking it. */
MODCRYPTO_API int gost3410ec_publickey_opt_data_create(gost3410ec_opt_data **out, const gost3410ec_int_params_t *params,
                                                       const uint8_t *X, const uint8_t *Y, int count);
MODCRYPTO_API void gost3410ec_opt_data_destroy(gost3410ec_opt_data *record);

/* GOST R 34.10-2012 with 512-bit keys (64-byte numbers). */
MODCRYPTO_API gost3410ec_2012_ctx *gost3410ec_2012_alloc(void);
MODCRYPTO_API int gost3410ec_2012_init_verify(gost3410ec_2012_ctx *ctx, const gost3410ec_2012_params *params,
                                              const uint8_t *X, const uint8_t *Y);
MODCRYPTO_API int gost3410ec_2012_opt_verify(gost3410ec_2012_ctx *ctx, const gost3410ec_2012_opt_data *opt_g,
                                             const gost3410ec_2012_opt_data *opt_q, const uint8_t *hash,
                                             const uint8_t *signature);
MODCRYPTO_API int gost3410ec_2012_verify(gost3410ec_2012_ctx *ctx, const uint8_t *hash, const uint8_t *signature);
MODCRYPTO_API void gost3410ec_2012_clear(gost3410ec_2012_ctx *ctx);
MODCRYPTO_API void gost3410ec_2012_free(gost3410ec_2012_ctx *ctx);
MODCRYPTO_API int gost3410ec_2012_params_equals(const gost3410ec_2012_params *saved, const gost3410ec_2012_params *params);
MODCRYPTO_API int gost3410ec_2012_get_public_by_private(const gost3410ec_2012_params *params, const uint8_t *d,
                                                        uint8_t *X, uint8_t *Y);
MODCRYPTO_API int gost3410ec_2012_compress_public_key(const gost3410ec_2012_params *params, const uint8_t *X,
                                                      const uint8_t *Y, uint8_t *out);
MODCRYPTO_API int gost3410ec_2012_decompress_public_key(const gost3410ec_2012_params *params, const uint8_t *in,
                                                        uint8_t *X, uint8_t *Y);
MODCRYPTO_API int gost3410ec_2012_dh_core(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt,
                                          const uint8_t *d, const uint8_t *X, const uint8_t *Y, uint8_t *out);
MODCRYPTO_API int gost3410ec_2012_dh(const gost3410ec_2012_params *params, const uint8_t *d, const uint8_t *X,
                                     const uint8_t *Y, uint8_t *out);
MODCRYPTO_API int gost3410ec_2012_opt_dh(const gost3410ec_2012_params *params, const gost3410ec_2012_opt_data *opt,
                                         const uint8_t *d, const uint8_t *X, const uint8_t *Y, uint8_t *out);
MODCRYPTO_API int gost3410ec_2012_opt_data_create(gost3410ec_2012_opt_data **out, const gost3410ec_2012_params *params,
                                                  const uword_t *x, const uword_t *y, int count);
MODCRYPTO_API int gost3410ec_2012_params_opt_data_create(gost3410ec_2012_opt_data **out,
                                                         const gost3410ec_2012_params *params, int count);
MODCRYPTO_API int gost3410ec_2012_publickey_opt_data_create(gost3410ec_2012_opt_data **out,
                                                            const gost3410ec_2012_params *params, const uint8_t *X,
                                                            const uint8_t *Y, int count);
MODCRYPTO_API void gost3410ec_2012_opt_data_destroy(gost3410ec_2012_opt_data *record);

/* GOST R 34.10-94: y of 128 bytes, hash 32 bytes, signature 64 bytes, private key 32 bytes. */
MODCRYPTO_API gost3410_ctx *gost3410_alloc(void);
MODCRYPTO_API int gost3410_init_verify(gost3410_ctx *ctx, const gost3410_params *params, const uint8_t *y);
MODCRYPTO_API int gost3410_verify(gost3410_ctx *ctx, const uint8_t *hash, const uint8_t *signature);
MODCRYPTO_API void gost3410_free(gost3410_ctx *ctx);
MODCRYPTO_API int gost3410_get_public_by_private(const gost3410_params *params, const uint8_t *x, uint8_t *y);

MODCRYPTO_END_DECLS

#endif
