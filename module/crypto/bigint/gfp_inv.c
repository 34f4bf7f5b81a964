/* Modular inversion: binary extended Euclid on plain numbers, and the almost-inverse with a
 * power-of-two correction in the context's representation. */
#include <string.h>

#include "modcrypto/gfp.h"

static int gfp_is_even(const uword_t *a, int n)
{
    return (a[n - 1] & 1) == 0;
}

/* x = x / 2 mod p */
static void gfp_halve(uword_t *x, const uword_t *p, int n)
{
    uword_t carry = 0;
    if (!gfp_is_even(x, n))
        carry = int_add(x, p, n, x);
    int_shift_right(carry, x, n, 1, x);
}

void gfp_binary_invert(const uword_t *a, const uword_t *p, int n, uword_t *out)
{
    uword_t u[GFP_MAX_WORDS], v[GFP_MAX_WORDS], x1[GFP_MAX_WORDS] = {0}, x2[GFP_MAX_WORDS] = {0};
    memcpy(u, a, (size_t)n * sizeof(uword_t));
    memcpy(v, p, (size_t)n * sizeof(uword_t));
    x1[n - 1] = 1;
    while (!int_is_one(u, n) && !int_is_one(v, n)) {
        if (int_is_zero(u, n) || int_is_zero(v, n))
            break; /* a not invertible: caller error, leave rather than loop */
        while (gfp_is_even(u, n)) {
            int_shift_right(0, u, n, 1, u);
            gfp_halve(x1, p, n);
        }
        while (gfp_is_even(v, n)) {
            int_shift_right(0, v, n, 1, v);
            gfp_halve(x2, p, n);
        }
        if (int_compare(u, v, n) >= 0) {
            int_subtract(u, v, n, u);
            if (int_subtract(x1, x2, n, x1) < 0)
                int_add(x1, p, n, x1);
        } else {
            int_subtract(v, u, n, v);
            if (int_subtract(x2, x1, n, x2) < 0)
                int_add(x2, p, n, x2);
        }
    }
    memcpy(out, int_is_one(u, n) ? x1 : x2, (size_t)n * sizeof(uword_t));
}

/* Numbers of the almost-inverse carry one extra word on top (index 0) for values up to 2p. */
void gfp_invert(const gfp_ctx_t *ctx, const uword_t *a, uword_t *out)
{
    const int n = ctx->n, m = n + 1;
    const uword_t *unit = gfp_unit(ctx);
    if (int_equals(a, unit, n)) {
        memmove(out, a, (size_t)n * sizeof(uword_t));
        return;
    }
    uword_t u[GFP_MAX_WORDS + 1] = {0}, v[GFP_MAX_WORDS + 1] = {0}, p[GFP_MAX_WORDS + 1] = {0};
    uword_t r[GFP_MAX_WORDS + 1] = {0}, s[GFP_MAX_WORDS + 1] = {0};
    memcpy(u + 1, ctx->p, (size_t)n * sizeof(uword_t));
    memcpy(p + 1, ctx->p, (size_t)n * sizeof(uword_t));
    memcpy(v + 1, a, (size_t)n * sizeof(uword_t));
    s[n] = 1;
    int k = 0;
    /* invariants: p = u s + v r, a r == -u 2^k, a s == v 2^k (mod p); r, s <= 2p */
    while (!int_is_zero(v, m)) {
        if (gfp_is_even(u, m)) {
            int_shift_right(0, u, m, 1, u);
            int_add(s, s, m, s);
        } else if (gfp_is_even(v, m)) {
            int_shift_right(0, v, m, 1, v);
            int_add(r, r, m, r);
        } else if (int_compare(u, v, m) > 0) {
            int_subtract(u, v, m, u);
            int_shift_right(0, u, m, 1, u);
            int_add(r, s, m, r);
            int_add(s, s, m, s);
        } else {
            int_subtract(v, u, m, v);
            int_shift_right(0, v, m, 1, v);
            int_add(s, r, m, s);
            int_add(r, r, m, r);
        }
        k++;
    }
    /* a^-1 2^k == p - r */
    while (int_compare(r, p, m) >= 0)
        int_subtract(r, p, m, r);
    uword_t x[GFP_MAX_WORDS];
    int_subtract(p + 1, r + 1, n, x);
    if (int_is_zero(r, m))
        memset(x, 0, sizeof(x)); /* cannot happen for a != 0 */

    const int rbits = int_word_len(ctx->p, n) * UWORD_BITS;
    if (ctx->kind == GFP_MONTGOMERY) {
        /* a is A = aR; x = A^-1 2^k and the wanted result is A^-1 R^2 */
        uword_t e[GFP_MAX_WORDS] = {0};
        gfp_multiply(ctx, x, ctx->mont.r, x); /* A^-1 2^k R */
        if (k <= rbits) {
            gfp_multiply(ctx, x, ctx->mont.r, x); /* A^-1 2^k R^2 */
            int bit = rbits - k;                  /* times 2^(rbits-k) / R = 2^-k */
            e[n - 1 - bit / UWORD_BITS] = (uword_t)1 << (bit % UWORD_BITS);
        } else {
            int bit = 2 * rbits - k; /* times 2^(2 rbits - k) / R */
            e[n - 1 - bit / UWORD_BITS] = (uword_t)1 << (bit % UWORD_BITS);
        }
        gfp_multiply(ctx, x, e, out);
        return;
    }
    /* plain representation: x = a^-1 2^k; bring k to rbits, then multiply by R^-1 */
    while (k > rbits) {
        gfp_halve(x, ctx->p, n);
        k--;
    }
    while (k < rbits) {
        gfp_add(ctx, x, x, x);
        k++;
    }
    gfp_multiply(ctx, x, ctx->plain.r, out);
}
