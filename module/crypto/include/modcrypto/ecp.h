/* Points of short Weierstrass curves y^2 = x^3 + a x + b over the prime fields of gfp.h, in
 * Jacobian coordinates during a computation and affine in tables. Coordinates and scalars have
 * the field's word count n; the point at infinity is any point with X = 0 and Y = 0. */
#ifndef MODCRYPTO_ECP_H
#define MODCRYPTO_ECP_H

#include "modcrypto/gfp.h"

MODCRYPTO_BEGIN_DECLS

/* Room for the longest coordinate, 576 bits (P-521). */
#define ECP_SLOT_WORDS INT_WORDS(576)
/* Width of the non-adjacent form of scalars, and the odd multiples P, 3P, ..., 15P it needs. */
#define ECP_WINDOW 5
#define ECP_WIN_ENTRIES (1 << (ECP_WINDOW - 2))
/* Words of an affine table with `entries` points of n-word coordinates. */
#define ECP_TABLE_WORDS(entries, n) ((size_t)(entries) * 2 * (n))
/* Digits of the non-adjacent form of an n-word scalar. */
#define ECP_NAF_DIGITS(n) ((size_t)UWORD_BITS * (n) + 1)

typedef struct ecp_ctx {
    gfp_ctx_t field;              /* p, always set up with the Montgomery flag */
    uword_t a[ECP_SLOT_WORDS];    /* internal form */
    uword_t b[ECP_SLOT_WORDS];    /* internal form */
    int32_t a_is_minus3;
} ecp_ctx_t;

typedef struct ecpoint {
    uword_t X[ECP_SLOT_WORDS];
    uword_t Y[ECP_SLOT_WORDS];
    uword_t Z[ECP_SLOT_WORDS];
} ecpoint_t;

/* Multiplication descriptor of one point: its window table (ECP_WIN_ENTRIES affine entries) and a
 * digit buffer of ECP_NAF_DIGITS(n), or a comb table (comb != NULL) with h teeth d bits apart. */
typedef struct ecp_precomp {
    uword_t *win;
    int32_t *naf;
    const uword_t *comb;
    int32_t h;
    int32_t d;
} ecp_precomp_t;

/* Curve set-up from p, a, b (plain, n words). */
MODCRYPTO_API void ecp_init_curve(ecp_ctx_t *ctx, const uword_t *p, const uword_t *a, const uword_t *b, int n);
#if UWORD_BITS == 32
/* The core library's form: `curve` points at its 256-bit curve record, a 32-bit tag followed by
 * p, a and b (and further numbers), each eight 32-bit words, most significant first. */
MODCRYPTO_API void ecp_init(ecp_ctx_t *ctx, const void *curve);
#else
MODCRYPTO_API void ecp_init(ecp_ctx_t *ctx, const uword_t *p, const uword_t *a, const uword_t *b, int n);
#endif
/* x and y plain. */
MODCRYPTO_API int ecp_is_on_curve(const ecp_ctx_t *ctx, const uword_t *x, const uword_t *y);
MODCRYPTO_API void ecp_double_point(const ecp_ctx_t *ctx, const ecpoint_t *P, ecpoint_t *R);
/* R = P + sign (x2, y2), (x2, y2) affine in internal form; sign 1 or -1. */
MODCRYPTO_API void ecp_add_point(const ecp_ctx_t *ctx, const ecpoint_t *P, const uword_t *x2, const uword_t *y2,
                                 int sign, ecpoint_t *R);
MODCRYPTO_API void ecp_point_to_affine(const ecp_ctx_t *ctx, ecpoint_t *P);
/* scratch: count * ECP_SLOT_WORDS words. */
MODCRYPTO_API void ecp_points_to_affine(const ecp_ctx_t *ctx, ecpoint_t *points, int start, int count, uword_t *scratch);
/* Window table of the plain point (x, y): 2^(w-2) entries. 0 or 0x80000001. */
MODCRYPTO_API int ecp_calc_win_precomp(const ecp_ctx_t *ctx, const uword_t *x, const uword_t *y, int w, uword_t *table);
/* Comb table of the plain point (x, y) with h teeth: 2^h entries. 0 or 0x80000001. */
MODCRYPTO_API int ecp_calc_comb_precomp(const ecp_ctx_t *ctx, const uword_t *x, const uword_t *y, int h, uword_t *table);
MODCRYPTO_API void ecp_addition_step(const ecp_ctx_t *ctx, ecpoint_t *R, const uword_t *k, const ecp_precomp_t *pre, int i);
/* R = k1 P1 + k2 P2 as a plain affine point (Z = 1, infinity as X = Y = 0); pre2 may be NULL. */
MODCRYPTO_API void ecp_dual_multiply(const ecp_ctx_t *ctx, const ecp_precomp_t *pre1, const uword_t *k1,
                                     const ecp_precomp_t *pre2, const uword_t *k2, ecpoint_t *R);
/* R = k P; P plain affine (its X and Y), R plain affine. */
MODCRYPTO_API void ecp_multiply(const ecp_ctx_t *ctx, const ecpoint_t *P, const uword_t *k, ecpoint_t *R);
/* Comb spacing for h teeth over n-word scalars. */
MODCRYPTO_API int ecp_comb_spacing(int n, int h);

MODCRYPTO_END_DECLS

#endif
