/* Arithmetic modulo an odd prime of up to 1024 bits, with classic (division), Montgomery and
 * special-form (2^256 - c, 2^255 + c) reduction. Elements are word arrays of the context's length,
 * most significant word first, in the context's internal representation (x*R mod p for the
 * Montgomery kind, x itself otherwise). */
#ifndef MODCRYPTO_GFP_H
#define MODCRYPTO_GFP_H

#include "modcrypto/bigint.h"

MODCRYPTO_BEGIN_DECLS

#define GFP_MAX_WORDS INT_MAX_WORDS

enum { GFP_CLASSIC = 0, GFP_MONTGOMERY = 1, GFP_CRANDALL_KMC = 2, GFP_CRANDALL_KPC = 3 };

/* one (the unit), two and a third constant: R^-1 mod p in the plain block, R^2 mod p in the
 * Montgomery block */
typedef struct gfp_consts {
    uword_t one[GFP_MAX_WORDS];
    uword_t two[GFP_MAX_WORDS];
    uword_t r[GFP_MAX_WORDS];
} gfp_consts_t;

/* A context points into itself: fill it with gfp_init, never copy it by assignment. */
typedef struct gfp_ctx {
    uword_t p[GFP_MAX_WORDS];
    int32_t n;
    int32_t kind;
    uword_t c;
    uword_t m_prime;
    const gfp_consts_t *consts;
    gfp_consts_t plain;
    gfp_consts_t mont;
} gfp_ctx_t;

/* Exponentiation precomputation: a window table of odd powers (elements of GFP_MAX_WORDS words
 * each), or a comb table (comb != NULL) with h teeth spaced d bits apart. */
typedef struct gfp_precomp {
    uword_t *table;
    uword_t *comb;
    int32_t h;
    int32_t d;
} gfp_precomp_t;

/* Size in words of a window table of width w and of a comb table with h teeth. */
#define GFP_WIN_TABLE_WORDS(w) (((size_t)1 << ((w) - 1)) * GFP_MAX_WORDS)
#define GFP_COMB_TABLE_WORDS(h) (((size_t)1 << (h)) * GFP_MAX_WORDS)
/* Bits covered by a comb exponent. */
#define GFP_COMB_BITS 256

MODCRYPTO_API void gfp_init(gfp_ctx_t *ctx, const uword_t *p, int n, int montgomery);
MODCRYPTO_API const uword_t *gfp_unit(const gfp_ctx_t *ctx);
MODCRYPTO_API void gfp_add(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out);
MODCRYPTO_API void gfp_subtract(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out);
MODCRYPTO_API void gfp_multiply(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out);
MODCRYPTO_API void gfp_square(const gfp_ctx_t *ctx, const uword_t *a, uword_t *out);
MODCRYPTO_API void gfp_reduce(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out);
MODCRYPTO_API void gfp_reduce_montgomery(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out);
MODCRYPTO_API void gfp_reduce_mont1024(const uword_t *t, const gfp_ctx_t *ctx, uword_t m_prime, uword_t *out);
MODCRYPTO_API void gfp_reduce_crandall2_kmc(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out);
MODCRYPTO_API void gfp_reduce_crandall2_kpc(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out);
MODCRYPTO_API void gfp_mult_classic256x256(const uword_t *a, const uword_t *b, uword_t *out);
MODCRYPTO_API void gfp_mult_classic1024x1024(const uword_t *a, const uword_t *b, uword_t *out);
MODCRYPTO_API void gfp_mult_mont256x256(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out);
MODCRYPTO_API void gfp_mult_mont512x512(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out);
MODCRYPTO_API void gfp_square_comba256(const uword_t *a, uword_t *out);
MODCRYPTO_API void gfp_square_1024x1024(const uword_t *a, uword_t *out);
MODCRYPTO_API uword_t gfp_montgomery_const(const uword_t *p, int n);
MODCRYPTO_API void gfp_to_internal_domain(const gfp_ctx_t *ctx, const uword_t *x, uword_t *out);
MODCRYPTO_API void gfp_from_internal_domain(const gfp_ctx_t *ctx, const uword_t *x, uword_t *out);
MODCRYPTO_API void gfp_binary_invert(const uword_t *a, const uword_t *p, int n, uword_t *out);
MODCRYPTO_API void gfp_invert(const gfp_ctx_t *ctx, const uword_t *a, uword_t *out);
MODCRYPTO_API void gfp_calc_win_precomp(const gfp_ctx_t *ctx, const uword_t *g, int w, uword_t *table);
MODCRYPTO_API void gfp_calc_comb_precomp(const gfp_ctx_t *ctx, const uword_t *g, int h, uword_t *table);
/* Sliding-window scan (width 5) of an n-word exponent: the first window, and the next window
 * below bit `bit`. position -1 means no window left. */
MODCRYPTO_API void gfp_win_block_init(const uword_t *e, int n, int w, int32_t *position, int32_t *value);
MODCRYPTO_API void gfp_win_block_get(const uword_t *e, int n, int w, int32_t *position, int32_t *value, int bit);
MODCRYPTO_API void gfp_multiplication_step(const gfp_ctx_t *ctx, uword_t *acc, const gfp_precomp_t *pre,
                             const uword_t *e, int n, int32_t *position, int32_t *value, int bit);
MODCRYPTO_API void gfp_dual_mod_pow(gfp_ctx_t *ctx, const gfp_precomp_t *pre1, const uword_t *e1,
                      const gfp_precomp_t *pre2, const uword_t *e2, int n, uword_t *out);
MODCRYPTO_API void gfp_mod_pow(gfp_ctx_t *ctx, const uword_t *g, const uword_t *e, int n, uword_t *out);
MODCRYPTO_API void gfp_lucas_sequence(const gfp_ctx_t *ctx, const uword_t *P, const uword_t *Q, const uword_t *k,
                        uword_t *V, uword_t *Qk);
MODCRYPTO_API int gfp_square_root(gfp_ctx_t *ctx, const uword_t *g, uword_t *out);
MODCRYPTO_API int gfp_is_prime(gfp_ctx_t *ctx);

MODCRYPTO_END_DECLS

#endif
