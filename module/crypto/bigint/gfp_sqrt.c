/* Lucas sequences, square roots and the Miller-Rabin test (contexts in plain representation). */
#include <string.h>

#include "modcrypto/gfp.h"

#define GFP_PRIME_TRIALS 50

void gfp_lucas_sequence(const gfp_ctx_t *ctx, const uword_t *P, const uword_t *Q, const uword_t *k,
                        uword_t *V, uword_t *Qk)
{
    int n = ctx->n;
    uword_t ql[GFP_MAX_WORDS], qh[GFP_MAX_WORDS], vl[GFP_MAX_WORDS], vh[GFP_MAX_WORDS];
    uword_t t[GFP_MAX_WORDS], u[GFP_MAX_WORDS];
    memcpy(ql, gfp_unit(ctx), (size_t)n * sizeof(uword_t));
    memcpy(qh, ql, sizeof(ql));
    memcpy(vl, ctx->consts->two, (size_t)n * sizeof(uword_t));
    memcpy(vh, P, (size_t)n * sizeof(uword_t));
    /* (vl, vh) = (V_m, V_m+1); after the first product of each step ql = Q^m */
    for (int i = int_bit_len(k, n) - 1; i >= 0; i--) {
        gfp_multiply(ctx, ql, qh, ql);
        gfp_multiply(ctx, P, ql, u);
        if (int_get_bit(k, n, i)) {
            gfp_multiply(ctx, ql, Q, qh);
            gfp_multiply(ctx, vh, vl, t);
            gfp_subtract(ctx, t, u, vl);
            gfp_square(ctx, vh, t);
            gfp_add(ctx, qh, qh, u);
            gfp_subtract(ctx, t, u, vh);
        } else {
            memcpy(qh, ql, sizeof(ql));
            gfp_multiply(ctx, vh, vl, t);
            gfp_subtract(ctx, t, u, vh);
            gfp_square(ctx, vl, t);
            gfp_add(ctx, ql, ql, u);
            gfp_subtract(ctx, t, u, vl);
        }
    }
    memcpy(V, vl, (size_t)n * sizeof(uword_t));
    memcpy(Qk, ql, (size_t)n * sizeof(uword_t));
}

static int gfp_check_root(const gfp_ctx_t *ctx, const uword_t *z, const uword_t *g, uword_t *out)
{
    uword_t t[GFP_MAX_WORDS];
    gfp_square(ctx, z, t);
    if (!int_equals(t, g, ctx->n))
        return 0;
    memcpy(out, z, (size_t)ctx->n * sizeof(uword_t));
    return 1;
}

int gfp_square_root(gfp_ctx_t *ctx, const uword_t *g, uword_t *out)
{
    int n = ctx->n;
    const uword_t *one = gfp_unit(ctx);
    uword_t e[GFP_MAX_WORDS], z[GFP_MAX_WORDS], t[GFP_MAX_WORDS];
    if (int_is_zero(g, n) || int_equals(g, one, n)) {
        memmove(out, g, (size_t)n * sizeof(uword_t));
        return 1;
    }
    uword_t low = ctx->p[n - 1];
    if ((low & 3) == 3) {
        int_shift_right(0, ctx->p, n, 2, e);
        int_add(e, one, n, e);
        gfp_mod_pow(ctx, g, e, n, z);
        return gfp_check_root(ctx, z, g, out);
    }
    if ((low & 7) == 5) {
        uword_t g2[GFP_MAX_WORDS], gamma[GFP_MAX_WORDS], i[GFP_MAX_WORDS];
        int_shift_right(0, ctx->p, n, 3, e);
        gfp_add(ctx, g, g, g2);
        gfp_mod_pow(ctx, g2, e, n, gamma);
        gfp_square(ctx, gamma, t);
        gfp_multiply(ctx, g2, t, i);
        gfp_subtract(ctx, i, one, i);
        gfp_multiply(ctx, g, gamma, t);
        gfp_multiply(ctx, t, i, z);
        return gfp_check_root(ctx, z, g, out);
    }
    /* p == 1 (mod 8): Lucas sequences with a random P; Qk = g^((p-1)/4) tells a non-residue */
    uword_t k[GFP_MAX_WORDS], pm1[GFP_MAX_WORDS], P[GFP_MAX_WORDS], V[GFP_MAX_WORDS], Qk[GFP_MAX_WORDS];
    int_shift_right(0, ctx->p, n, 1, k);
    int_add(k, one, n, k);
    int_subtract(ctx->p, one, n, pm1);
    for (;;) {
        int_prand(ctx->p, n, P);
        gfp_lucas_sequence(ctx, P, g, k, V, Qk);
        if (int_compare(Qk, one, n) > 0 && int_compare(Qk, pm1, n) < 0)
            return 0;
        uword_t carry = 0;
        if (V[n - 1] & 1)
            carry = int_add(V, ctx->p, n, V);
        int_shift_right(carry, V, n, 1, z);
        if (gfp_check_root(ctx, z, g, out))
            return 1;
    }
}

int gfp_is_prime(gfp_ctx_t *ctx)
{
    int n = ctx->n;
    const uword_t *p = ctx->p;
    if (int_word_len(p, n) == 1 && p[n - 1] < 4)
        return p[n - 1] == 2 || p[n - 1] == 3;
    uword_t one[GFP_MAX_WORDS] = {0}, m[GFP_MAX_WORDS], d[GFP_MAX_WORDS], a[GFP_MAX_WORDS], x[GFP_MAX_WORDS];
    one[n - 1] = 1;
    int_subtract(p, one, n, m);
    int s = 0;
    while (!int_get_bit(m, n, s))
        s++;
    if (s == 0)
        return 0;
    int_shift_right(0, m, n, s, d);
    for (int trial = 0; trial < GFP_PRIME_TRIALS; trial++) {
        int_prand(m, n, a);
        gfp_mod_pow(ctx, a, d, n, x);
        if (int_equals(x, one, n) || int_equals(x, m, n))
            continue;
        int j;
        for (j = 1; j < s; j++) {
            gfp_square(ctx, x, x);
            if (int_equals(x, m, n))
                break;
            if (int_equals(x, one, n))
                return 0;
        }
        if (!int_equals(x, m, n))
            return 0;
    }
    return 1;
}
