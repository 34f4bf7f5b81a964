/* Field products and reductions: generic and fixed-length Montgomery, the two special folds for
 * 256-bit primes, and the choice between them. */
#include <string.h>

#include "int_inline.h"
#include "modcrypto/gfp.h"

#define W256 INT_WORDS(256)
#define W512 INT_WORDS(512)
#define W1024 INT_WORDS(1024)

/* Subtract p from the (n + 1)-word little-endian t when t >= p; the result goes to out
 * (n words, most significant first). */
__attribute__((always_inline)) static inline void gfp_final_subtract_le(const uword_t *t, const uword_t *p, int n, uword_t *out)
{
    int ge = t[n] != 0;
    if (!ge) {
        ge = 1;
        for (int i = n - 1; i >= 0; i--) {
            if (t[i] != p[n - 1 - i]) {
                ge = t[i] > p[n - 1 - i];
                break;
            }
        }
    }
    if (ge) {
        uword_t borrow = 0;
        for (int i = 0; i < n; i++) {
            int_dword_t d = (int_dword_t)t[i] - p[n - 1 - i] - borrow;
            out[n - 1 - i] = (uword_t)d;
            borrow = (uword_t)(d >> UWORD_BITS) & 1;
        }
    } else {
        for (int i = 0; i < n; i++)
            out[n - 1 - i] = t[i];
    }
}

/* Montgomery reduction of the 2n-word t over the lowest `w` words of p (w words significant). */
static inline void gfp_mont_reduce_words(const uword_t *t, const uword_t *p, int n, int w, uword_t mp, uword_t *out)
{
    uword_t u[2 * GFP_MAX_WORDS + 1];
    for (int i = 0; i < 2 * n; i++)
        u[i] = t[2 * n - 1 - i];
    u[2 * n] = 0;
    for (int i = 0; i < w; i++) {
        uword_t m = u[i] * mp;
        uword_t carry = 0;
        for (int j = 0; j < w; j++) {
            int_dword_t s = (int_dword_t)m * p[n - 1 - j] + u[i + j] + carry;
            u[i + j] = (uword_t)s;
            carry = (uword_t)(s >> UWORD_BITS);
        }
        for (int k = i + w; carry && k <= 2 * n; k++) {
            int_dword_t s = (int_dword_t)u[k] + carry;
            u[k] = (uword_t)s;
            carry = (uword_t)(s >> UWORD_BITS);
        }
    }
    /* result: u[w .. w + n], then subtract p while it is not below p */
    uword_t *r = u + w;
    uword_t extra = u[w + n];
    for (;;) {
        uword_t tmp[GFP_MAX_WORDS + 1];
        for (int i = 0; i < n; i++)
            tmp[i] = r[i];
        tmp[n] = extra;
        int ge = extra != 0;
        if (!ge) {
            ge = 1;
            for (int i = n - 1; i >= 0; i--)
                if (r[i] != p[n - 1 - i]) {
                    ge = r[i] > p[n - 1 - i];
                    break;
                }
        }
        if (!ge) {
            for (int i = 0; i < n; i++)
                out[n - 1 - i] = r[i];
            return;
        }
        uword_t borrow = 0;
        for (int i = 0; i < n; i++) {
            int_dword_t d = (int_dword_t)tmp[i] - p[n - 1 - i] - borrow;
            r[i] = (uword_t)d;
            borrow = (uword_t)(d >> UWORD_BITS) & 1;
        }
        extra -= borrow;
    }
}

/* Montgomery reduction for a fixed length with p's top word non-zero: the 2n-word t (most
 * significant first) times R^-1 mod p. */
__attribute__((always_inline)) static inline void gfp_mont_reduce_fixed(const uword_t *t, const uword_t *p, uword_t mp,
                                                                       int n, uword_t *out)
{
    uword_t u[2 * W512 + 1];
    for (int i = 0; i < 2 * n; i++)
        u[i] = t[2 * n - 1 - i];
    u[2 * n] = 0;
    uword_t over = 0; /* carries that left the top of each row */
    for (int i = 0; i < n; i++) {
        uword_t m = u[i] * mp, carry = 0;
        for (int j = 0; j < n; j++) {
            int_dword_t s = (int_dword_t)m * p[n - 1 - j] + u[i + j] + carry;
            u[i + j] = (uword_t)s;
            carry = (uword_t)(s >> UWORD_BITS);
        }
        int_dword_t s = (int_dword_t)u[i + n] + carry + over;
        u[i + n] = (uword_t)s;
        over = (uword_t)(s >> UWORD_BITS);
    }
    u[2 * n] = over;
    gfp_final_subtract_le(u + n, p, n, out);
}

void gfp_reduce_montgomery(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    gfp_mont_reduce_words(t, ctx->p, ctx->n, int_word_len(ctx->p, ctx->n), ctx->m_prime, out);
}

void gfp_reduce_mont1024(const uword_t *t, const gfp_ctx_t *ctx, uword_t m_prime, uword_t *out)
{
    gfp_mont_reduce_words(t, ctx->p, W1024, W1024, m_prime, out);
}

__attribute__((always_inline)) static inline void gfp_fold_kmc(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    /* p = 2^256 - c: T = H 2^256 + L == L + H c */
    const int n = W256;
    const uword_t c = ctx->c;
    uword_t acc[W256 + 1];
    uword_t carry = 0;
    for (int i = 0; i < n; i++) {
        int_dword_t s = (int_dword_t)t[n - 1 - i] * c + t[2 * n - 1 - i] + carry;
        acc[i] = (uword_t)s;
        carry = (uword_t)(s >> UWORD_BITS);
    }
    acc[n] = carry;
    while (acc[n]) {
        int_dword_t s = (int_dword_t)acc[n] * c + acc[0];
        acc[n] = 0;
        acc[0] = (uword_t)s;
        carry = (uword_t)(s >> UWORD_BITS);
        for (int i = 1; i < n && carry; i++) {
            s = (int_dword_t)acc[i] + carry;
            acc[i] = (uword_t)s;
            carry = (uword_t)(s >> UWORD_BITS);
        }
        acc[n] = carry;
    }
    gfp_final_subtract_le(acc, ctx->p, n, out);
}

static inline void gfp_fold_kpc(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    /* p = 2^255 + c/2, so 2^256 == -c: T = H 2^256 + L == L - H c. With H c = S1 2^256 + S0
     * that is L - S0 + S1 c, a signed value that a few additions or subtractions of p bring
     * into range. */
    const int n = W256;
    const uword_t c = ctx->c;
    uword_t s0[W256], v[W256];
    uword_t carry = 0;
    for (int i = 0; i < n; i++) {
        int_dword_t s = (int_dword_t)t[n - 1 - i] * c + carry;
        s0[i] = (uword_t)s;
        carry = (uword_t)(s >> UWORD_BITS);
    }
    int_dword_t s1c = (int_dword_t)carry * c;
    int top = 0;
    uword_t borrow = 0;
    for (int i = 0; i < n; i++) {
        int_dword_t d = (int_dword_t)t[2 * n - 1 - i] - s0[i] - borrow;
        v[i] = (uword_t)d;
        borrow = (uword_t)(d >> UWORD_BITS) & 1;
    }
    top -= (int)borrow;
    uword_t add0 = (uword_t)s1c, add1 = (uword_t)(s1c >> UWORD_BITS);
    carry = 0;
    for (int i = 0; i < n; i++) {
        int_dword_t s = (int_dword_t)v[i] + (i == 0 ? add0 : i == 1 ? add1 : 0) + carry;
        v[i] = (uword_t)s;
        carry = (uword_t)(s >> UWORD_BITS);
    }
    top += (int)carry;
    const uword_t *p = ctx->p;
    while (top < 0) {
        carry = 0;
        for (int i = 0; i < n; i++) {
            int_dword_t s = (int_dword_t)v[i] + p[n - 1 - i] + carry;
            v[i] = (uword_t)s;
            carry = (uword_t)(s >> UWORD_BITS);
        }
        top += (int)carry;
    }
    for (;;) {
        int ge = top > 0;
        if (!ge) {
            ge = 1;
            for (int i = n - 1; i >= 0; i--)
                if (v[i] != p[n - 1 - i]) {
                    ge = v[i] > p[n - 1 - i];
                    break;
                }
        }
        if (!ge)
            break;
        borrow = 0;
        for (int i = 0; i < n; i++) {
            int_dword_t d = (int_dword_t)v[i] - p[n - 1 - i] - borrow;
            v[i] = (uword_t)d;
            borrow = (uword_t)(d >> UWORD_BITS) & 1;
        }
        top -= (int)borrow;
    }
    for (int i = 0; i < n; i++)
        out[n - 1 - i] = v[i];
}

void gfp_reduce_crandall2_kmc(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    gfp_fold_kmc(ctx, t, out);
}

void gfp_reduce_crandall2_kpc(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    gfp_fold_kpc(ctx, t, out);
}

/* Reduction of a 256-bit product: the folds inline, the other kinds through gfp_reduce. */
static inline void gfp_reduce_256(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    if (ctx->kind == GFP_CRANDALL_KMC)
        gfp_fold_kmc(ctx, t, out);
    else if (ctx->kind == GFP_CRANDALL_KPC)
        gfp_fold_kpc(ctx, t, out);
    else
        gfp_reduce(ctx, t, out);
}

void gfp_mult_classic256x256(const uword_t *a, const uword_t *b, uword_t *out)
{
    int_mul_words(a, b, W256, out);
}

void gfp_mult_classic1024x1024(const uword_t *a, const uword_t *b, uword_t *out)
{
    int_mul_words(a, b, W1024, out);
}

void gfp_mult_mont256x256(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out)
{
    uword_t t[2 * W256];
    int_mul_words(a, b, W256, t);
    gfp_mont_reduce_fixed(t, ctx->p, ctx->m_prime, W256, out);
}

void gfp_mult_mont512x512(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out)
{
    uword_t t[2 * W512];
    int_mul_words(a, b, W512, t);
    gfp_mont_reduce_fixed(t, ctx->p, ctx->m_prime, W512, out);
}

void gfp_square_comba256(const uword_t *a, uword_t *out)
{
    int_sqr_words(a, W256, out);
}

void gfp_square_1024x1024(const uword_t *a, uword_t *out)
{
    int_sqr_words(a, W1024, out);
}

void gfp_reduce(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    switch (ctx->kind) {
    case GFP_MONTGOMERY:
        gfp_reduce_montgomery(ctx, t, out);
        break;
    case GFP_CRANDALL_KMC:
        gfp_reduce_crandall2_kmc(ctx, t, out);
        break;
    case GFP_CRANDALL_KPC:
        gfp_reduce_crandall2_kpc(ctx, t, out);
        break;
    default:
        int_divide(t, ctx->p, ctx->n, 0, out);
        break;
    }
}

/* Reduction of a product of the 1024-bit branch. */
static void gfp_reduce_1024(const gfp_ctx_t *ctx, const uword_t *t, uword_t *out)
{
    if (ctx->kind == GFP_MONTGOMERY && ctx->p[0] != 0)
        gfp_reduce_mont1024(t, ctx, ctx->m_prime, out);
    else
        gfp_reduce(ctx, t, out);
}

void gfp_multiply(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out)
{
    uword_t t[2 * GFP_MAX_WORDS];
    int n = ctx->n;
    int fused = ctx->kind == GFP_MONTGOMERY && ctx->p[0] != 0;
    if (n == W256) {
        if (fused) {
            gfp_mult_mont256x256(ctx, a, b, out);
            return;
        }
        int_mul_words(a, b, W256, t);
        gfp_reduce_256(ctx, t, out);
    } else if (n == W512 && fused) {
        gfp_mult_mont512x512(ctx, a, b, out);
    } else if (n == W1024) {
        gfp_mult_classic1024x1024(a, b, t);
        gfp_reduce_1024(ctx, t, out);
    } else {
        int_multiply(a, b, n, t);
        gfp_reduce(ctx, t, out);
    }
}

void gfp_square(const gfp_ctx_t *ctx, const uword_t *a, uword_t *out)
{
    uword_t t[2 * GFP_MAX_WORDS];
    int n = ctx->n;
    int fused = ctx->kind == GFP_MONTGOMERY && ctx->p[0] != 0;
    if (n == W256) {
        if (fused) {
            gfp_mult_mont256x256(ctx, a, a, out);
            return;
        }
        int_mul_words(a, a, W256, t);
        gfp_reduce_256(ctx, t, out);
    } else if (n == W512 && fused) {
        gfp_mult_mont512x512(ctx, a, a, out);
    } else if (n == W1024) {
        gfp_square_1024x1024(a, t);
        gfp_reduce_1024(ctx, t, out);
    } else {
        int_square(a, n, t);
        gfp_reduce(ctx, t, out);
    }
}
