/* GOST R 34.11-2012 with 256- or 512-bit output. Input and output are little-endian byte
 * strings: byte 0 of a block is the least significant byte of the 512-bit number. */
#ifndef MODCRYPTO_STREEBOG_H
#define MODCRYPTO_STREEBOG_H

#include "modcrypto/common.h"

#define GOST3411_2012_TAG 0x61616161u

typedef struct gost3411_2012_ctx {
    uint64_t n[8];              /* message bits so far */
    uint8_t iv[64];
    uint64_t sigma[8];          /* sum of all blocks modulo 2^512 */
    uint64_t h[8];              /* chaining value */
    uint8_t buffer[64];
    uint32_t tag;
    int32_t count;              /* 0..63 between calls */
    int32_t state;
    int32_t size;               /* 0: 256-bit output, 1: 512-bit output */
} gost3411_2012_ctx;

MODCRYPTO_BEGIN_DECLS

/* LPS tables (8 x 256 words, S, P and L folded per input byte position) and the twelve
 * iteration constants. */
MODCRYPTO_API extern const uint64_t opt_data_le[8][256];
MODCRYPTO_API extern const uint64_t C_CONST[12][8];

MODCRYPTO_API gost3411_2012_ctx *gost3411_2012_alloc(void);
MODCRYPTO_API int gost3411_2012_init(gost3411_2012_ctx *ctx, int size);
MODCRYPTO_API int gost3411_2012_update(gost3411_2012_ctx *ctx, const uint8_t *data, uint64_t len);
/* Writes 32 or 64 bytes and resets for the next message; checks neither tag nor state. */
MODCRYPTO_API int gost3411_2012_dofinal(gost3411_2012_ctx *ctx, uint8_t *out);
MODCRYPTO_API void gost3411_2012_free(gost3411_2012_ctx *ctx);
/* The compression g_N(h, m). */
MODCRYPTO_API void do_hash_step_2012(uint64_t h[8], const uint64_t n[8], const uint64_t m[8]);

MODCRYPTO_END_DECLS

#endif
