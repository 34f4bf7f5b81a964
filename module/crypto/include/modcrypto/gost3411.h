/* GOST R 34.11-94: the step function and block update shared with the core library's 32-bit
 * build, and the module's hash context family (selectable S-box set, caller's start vector).
 * All 256-bit values are little-endian byte strings: byte 0 is the least significant. */
#ifndef MODCRYPTO_GOST3411_H
#define MODCRYPTO_GOST3411_H

#include "modcrypto/gost28147.h"

#define GOST3411_TAG 0x31313131u

/* The hash context; the core library's own hash context has exactly this layout, so the block
 * update below serves both. */
typedef struct gost3411_ctx {
    uint32_t tag;
    gost_sbox_tables_t sbox;
    uint32_t len[8];            /* L: message bits so far, least significant word first */
    uint8_t start[32];          /* start vector; H is reset to it after each finish */
    uint32_t sum[8];            /* control sum of all blocks modulo 2^256 */
    uint8_t h[32];              /* chaining value */
    uint8_t buffer[32];
    int32_t count;              /* bytes in the buffer, 0..32 */
    int32_t state;              /* 0 allocated, 1 initialised */
} gost3411_ctx;

MODCRYPTO_BEGIN_DECLS

/* Key generation of the step function: four 256-bit keys from H and M. */
MODCRYPTO_API void generate_keys(const uint8_t h[32], const uint8_t m[32], uint8_t keys[4][32]);
/* Encryption transformation: each 64-bit quarter of H, least significant first, under its key. */
MODCRYPTO_API void base_cycle32_hash(const uint8_t h[32], uint8_t s[32], const uint8_t keys[4][32],
                                     const gost_sbox_tables_t sbox);
/* Mixing transformation: out = psi^61(H xor psi(M xor psi^12(S))); out may alias H. */
MODCRYPTO_API void mix(const uint8_t h[32], const uint8_t m[32], const uint8_t s[32], uint8_t out[32]);
/* One step H := f(H, M). */
MODCRYPTO_API void do_hash_step(const gost_sbox_tables_t sbox, const uint8_t m[32], uint8_t h[32]);
/* Processes the full block buffer: H := f(H, buffer), L += 256, sum += buffer. The buffered count
 * is left for the caller to reset. */
MODCRYPTO_API void update(gost3411_ctx *ctx);

/* The module's context family. */
MODCRYPTO_API gost3411_ctx *gost3411_alloc(void);
MODCRYPTO_API int gost3411_init(gost3411_ctx *ctx, const uint8_t sbox[128], const uint8_t start[32]);
MODCRYPTO_API int gost3411_update(gost3411_ctx *ctx, const uint8_t *data, uint32_t len);
/* Writes the digest most significant byte first and resets the context for the next message. */
MODCRYPTO_API int gost3411_dofinal(gost3411_ctx *ctx, uint8_t out[32]);
/* The same digest least significant byte first: the order the digest object, the HMAC and the key
 * derivations hand out. Internal to the module (not exported). */
int gost3411_dofinal_le(gost3411_ctx *ctx, uint8_t out[32]);
MODCRYPTO_API void gost3411_free(gost3411_ctx *ctx);

MODCRYPTO_END_DECLS

#endif
