/* Field context set-up, addition, subtraction and conversion to and from the internal form. */
#include <string.h>

#include "int_inline.h"
#include "modcrypto/gfp.h"

uword_t gfp_montgomery_const(const uword_t *p, int n)
{
    uword_t p0 = p[n - 1];
    uword_t x = p0; /* correct to 3 bits for odd p0; each step doubles the correct bits */
    for (int i = 0; i < 5; i++)
        x = x * (2 - p0 * x);
    return (uword_t)0 - x;
}

/* out = (value placed `shift` words up) mod p, value being one word */
static void gfp_word_shifted_mod(const uword_t *p, int n, uword_t value, int shift, uword_t *out)
{
    uword_t t[2 * GFP_MAX_WORDS] = {0};
    t[2 * n - 1 - shift] = value;
    int_divide(t, p, n, 0, out);
}

void gfp_init(gfp_ctx_t *ctx, const uword_t *p, int n, int montgomery)
{
    memset(ctx, 0, sizeof(*ctx));
    memcpy(ctx->p, p, (size_t)n * sizeof(uword_t));
    ctx->n = n;
    ctx->m_prime = gfp_montgomery_const(p, n);
    ctx->kind = GFP_CLASSIC;
    ctx->consts = &ctx->plain;

    if (n == INT_WORDS(256)) {
        int ones = 1, zeros = 1;
        for (int i = 0; i < n - 1; i++) {
            if (p[i] != (uword_t)~(uword_t)0)
                ones = 0;
            if (i > 0 && p[i] != 0)
                zeros = 0;
        }
        const uword_t top = (uword_t)1 << (UWORD_BITS - 1);
        if (ones) {
            ctx->kind = GFP_CRANDALL_KMC;
            ctx->c = (uword_t)0 - p[n - 1];
        } else if (p[0] == top && zeros && p[n - 1] < top) {
            ctx->kind = GFP_CRANDALL_KPC;
            ctx->c = p[n - 1] << 1;
        }
    }
    if (ctx->kind == GFP_CLASSIC && montgomery) {
        ctx->kind = GFP_MONTGOMERY;
        ctx->consts = &ctx->mont;
    }

    int w = int_word_len(p, n);
    if (ctx->kind != GFP_MONTGOMERY) {
        uword_t t[GFP_MAX_WORDS];
        ctx->plain.one[n - 1] = 1;
        ctx->plain.two[n - 1] = 2;
        gfp_word_shifted_mod(p, n, 1, w, t);
        gfp_binary_invert(t, p, n, ctx->plain.r);
        if (ctx->kind != GFP_CLASSIC)
            return;
    }
    /* R^2 mod p as ((2^(2*bits(R)) - 1) mod p) + 1, which fits in 2n words */
    uword_t all_ones[2 * GFP_MAX_WORDS] = {0};
    for (int i = 0; i < 2 * w; i++)
        all_ones[2 * n - 1 - i] = ~(uword_t)0;
    int_divide(all_ones, p, n, 0, ctx->mont.r);
    uword_t one[GFP_MAX_WORDS] = {0};
    one[n - 1] = 1;
    int_add(ctx->mont.r, one, n, ctx->mont.r);
    gfp_word_shifted_mod(p, n, 1, w, ctx->mont.one);
    gfp_word_shifted_mod(p, n, 2, w, ctx->mont.two);
}

const uword_t *gfp_unit(const gfp_ctx_t *ctx)
{
    return ctx->consts->one;
}

static inline void gfp_add_words(const uword_t *p, const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    uword_t carry = int_add_words(a, b, n, out);
    if (carry || int_ge_words(out, p, n))
        int_sub_words(out, p, n, out);
}

static inline void gfp_sub_words(const uword_t *p, const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    if (int_sub_words(a, b, n, out))
        int_add_words(out, p, n, out);
}

/* The curve lengths get code of their own length, the rest the general loops. */
void gfp_add(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out)
{
    if (ctx->n == INT_WORDS(256))
        gfp_add_words(ctx->p, a, b, INT_WORDS(256), out);
    else if (ctx->n == INT_WORDS(512))
        gfp_add_words(ctx->p, a, b, INT_WORDS(512), out);
    else
        gfp_add_words(ctx->p, a, b, ctx->n, out);
}

void gfp_subtract(const gfp_ctx_t *ctx, const uword_t *a, const uword_t *b, uword_t *out)
{
    if (ctx->n == INT_WORDS(256))
        gfp_sub_words(ctx->p, a, b, INT_WORDS(256), out);
    else if (ctx->n == INT_WORDS(512))
        gfp_sub_words(ctx->p, a, b, INT_WORDS(512), out);
    else
        gfp_sub_words(ctx->p, a, b, ctx->n, out);
}

void gfp_to_internal_domain(const gfp_ctx_t *ctx, const uword_t *x, uword_t *out)
{
    int n = ctx->n;
    if (ctx->kind != GFP_MONTGOMERY) {
        memmove(out, x, (size_t)n * sizeof(uword_t));
        return;
    }
    int w = int_word_len(ctx->p, n);
    uword_t t[2 * GFP_MAX_WORDS] = {0};
    for (int i = 0; i < n; i++)
        t[n - w + i] = x[i];
    int_divide(t, ctx->p, n, 0, out);
}

void gfp_from_internal_domain(const gfp_ctx_t *ctx, const uword_t *x, uword_t *out)
{
    int n = ctx->n;
    if (ctx->kind != GFP_MONTGOMERY) {
        memmove(out, x, (size_t)n * sizeof(uword_t));
        return;
    }
    uword_t t[2 * GFP_MAX_WORDS] = {0};
    memcpy(t + n, x, (size_t)n * sizeof(uword_t));
    gfp_reduce_montgomery(ctx, t, out);
}
