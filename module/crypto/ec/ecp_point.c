/* Curve set-up, the curve equation, doubling, mixed addition and conversion to affine form. */
#include <string.h>

#include "modcrypto/ecp.h"

#define N(ctx) ((ctx)->field.n)

static void ecp_copy(uword_t *dst, const uword_t *src, int n)
{
    memmove(dst, src, (size_t)n * sizeof(uword_t));
}

static int ecp_is_infinity(const ecpoint_t *P, int n)
{
    return int_is_zero(P->X, n) && int_is_zero(P->Y, n);
}

static void ecp_set_infinity(const ecp_ctx_t *ctx, ecpoint_t *R)
{
    int n = N(ctx);
    memset(R->X, 0, sizeof(R->X));
    memset(R->Y, 0, sizeof(R->Y));
    memset(R->Z, 0, sizeof(R->Z));
    ecp_copy(R->Z, gfp_unit(&ctx->field), n);
}

void ecp_init_curve(ecp_ctx_t *ctx, const uword_t *p, const uword_t *a, const uword_t *b, int n)
{
    memset(ctx, 0, sizeof(*ctx));
    gfp_init(&ctx->field, p, n, 1);
    gfp_to_internal_domain(&ctx->field, a, ctx->a);
    gfp_to_internal_domain(&ctx->field, b, ctx->b);
    uword_t diff[ECP_SLOT_WORDS];
    int_subtract(p, a, n, diff);
    ctx->a_is_minus3 = int_bit_len(diff, n) == 2 && diff[n - 1] == 3;
}

#if UWORD_BITS == 32
void ecp_init(ecp_ctx_t *ctx, const void *curve)
{
    const int n = INT_WORDS(256);
    uword_t p[INT_WORDS(256)], a[INT_WORDS(256)], b[INT_WORDS(256)];
    const unsigned char *base = (const unsigned char *)curve + sizeof(uint32_t);
    memcpy(p, base, sizeof(p));
    memcpy(a, base + sizeof(p), sizeof(a));
    memcpy(b, base + 2 * sizeof(p), sizeof(b));
    ecp_init_curve(ctx, p, a, b, n);
}
#else
void ecp_init(ecp_ctx_t *ctx, const uword_t *p, const uword_t *a, const uword_t *b, int n)
{
    ecp_init_curve(ctx, p, a, b, n);
}
#endif

int ecp_is_on_curve(const ecp_ctx_t *ctx, const uword_t *x, const uword_t *y)
{
    const gfp_ctx_t *f = &ctx->field;
    uword_t xi[ECP_SLOT_WORDS], yi[ECP_SLOT_WORDS], l[ECP_SLOT_WORDS], r[ECP_SLOT_WORDS];
    gfp_to_internal_domain(f, x, xi);
    gfp_to_internal_domain(f, y, yi);
    gfp_square(f, xi, r);
    gfp_add(f, r, ctx->a, r);
    gfp_multiply(f, r, xi, r);
    gfp_add(f, r, ctx->b, r);
    gfp_square(f, yi, l);
    return int_equals(l, r, N(ctx));
}

void ecp_double_point(const ecp_ctx_t *ctx, const ecpoint_t *P, ecpoint_t *R)
{
    const gfp_ctx_t *f = &ctx->field;
    int n = N(ctx);
    if (int_is_zero(P->Y, n)) {
        ecp_set_infinity(ctx, R);
        return;
    }
    uword_t yy[ECP_SLOT_WORDS], s[ECP_SLOT_WORDS], m[ECP_SLOT_WORDS], t[ECP_SLOT_WORDS], u[ECP_SLOT_WORDS];
    gfp_square(f, P->Y, yy);
    gfp_multiply(f, P->X, yy, s);
    gfp_add(f, s, s, s);
    gfp_add(f, s, s, s); /* S = 4 X YY */
    gfp_square(f, P->Z, t); /* Z^2 */
    if (ctx->a_is_minus3) {
        gfp_subtract(f, P->X, t, u);
        gfp_add(f, P->X, t, m);
        gfp_multiply(f, u, m, m);
        gfp_add(f, m, m, u);
        gfp_add(f, m, u, m); /* 3 (X - Z^2)(X + Z^2) */
    } else {
        gfp_square(f, t, t);
        gfp_multiply(f, t, ctx->a, t); /* a Z^4 */
        gfp_square(f, P->X, m);
        gfp_add(f, m, m, u);
        gfp_add(f, m, u, m);
        gfp_add(f, m, t, m); /* 3 X^2 + a Z^4 */
    }
    gfp_multiply(f, P->Y, P->Z, R->Z);
    gfp_add(f, R->Z, R->Z, R->Z); /* Z3 = 2 Y Z */
    gfp_square(f, m, t);
    gfp_subtract(f, t, s, t);
    gfp_subtract(f, t, s, R->X); /* X3 = M^2 - 2S */
    gfp_subtract(f, s, R->X, s);
    gfp_multiply(f, m, s, s);
    gfp_square(f, yy, yy);
    gfp_add(f, yy, yy, yy);
    gfp_add(f, yy, yy, yy);
    gfp_add(f, yy, yy, yy); /* 8 YY^2 */
    gfp_subtract(f, s, yy, R->Y);
}

void ecp_add_point(const ecp_ctx_t *ctx, const ecpoint_t *P, const uword_t *x2, const uword_t *y2, int sign, ecpoint_t *R)
{
    const gfp_ctx_t *f = &ctx->field;
    int n = N(ctx);
    if (ecp_is_infinity(P, n)) {
        ecp_copy(R->X, x2, n);
        if (sign < 0 && !int_is_zero(y2, n))
            int_subtract(f->p, y2, n, R->Y);
        else
            ecp_copy(R->Y, y2, n);
        ecp_copy(R->Z, gfp_unit(f), n);
        return;
    }
    if (int_is_zero(x2, n) && int_is_zero(y2, n)) {
        if (R != P)
            *R = *P;
        return;
    }
    uword_t zz[ECP_SLOT_WORDS], h[ECP_SLOT_WORDS], s2[ECP_SLOT_WORDS], r[ECP_SLOT_WORDS], t[ECP_SLOT_WORDS];
    gfp_square(f, P->Z, zz);
    gfp_multiply(f, x2, zz, h);
    gfp_subtract(f, h, P->X, h); /* H = x2 Z^2 - X */
    gfp_multiply(f, zz, P->Z, zz);
    gfp_multiply(f, y2, zz, s2); /* S2 = y2 Z^3 */
    if (sign < 0 && !int_is_zero(s2, n))
        int_subtract(f->p, s2, n, s2);
    if (int_is_zero(h, n)) {
        gfp_add(f, s2, P->Y, t);
        if (int_is_zero(t, n)) {
            ecp_set_infinity(ctx, R);
            return;
        }
        if (int_equals(s2, P->Y, n)) {
            ecp_double_point(ctx, P, R);
            return;
        }
    }
    gfp_subtract(f, s2, P->Y, r);
    uword_t hh[ECP_SLOT_WORDS], hhh[ECP_SLOT_WORDS], v[ECP_SLOT_WORDS];
    gfp_square(f, h, hh);
    gfp_multiply(f, h, hh, hhh);
    gfp_multiply(f, P->X, hh, v);
    gfp_multiply(f, P->Z, h, R->Z);
    gfp_multiply(f, P->Y, hhh, t); /* Y HHH, before R->Y may overwrite P->Y */
    gfp_square(f, r, s2);
    gfp_subtract(f, s2, hhh, s2);
    gfp_subtract(f, s2, v, s2);
    gfp_subtract(f, s2, v, R->X);
    gfp_subtract(f, v, R->X, v);
    gfp_multiply(f, r, v, v);
    gfp_subtract(f, v, t, R->Y);
}

void ecp_point_to_affine(const ecp_ctx_t *ctx, ecpoint_t *P)
{
    const gfp_ctx_t *f = &ctx->field;
    int n = N(ctx);
    if (!ecp_is_infinity(P, n)) {
        uword_t zi[ECP_SLOT_WORDS], zi2[ECP_SLOT_WORDS];
        gfp_invert(f, P->Z, zi);
        gfp_square(f, zi, zi2);
        gfp_multiply(f, P->X, zi2, P->X);
        gfp_multiply(f, zi2, zi, zi2);
        gfp_multiply(f, P->Y, zi2, P->Y);
    }
    ecp_copy(P->Z, gfp_unit(f), n);
}

void ecp_points_to_affine(const ecp_ctx_t *ctx, ecpoint_t *points, int start, int count, uword_t *scratch)
{
    const gfp_ctx_t *f = &ctx->field;
    int n = N(ctx);
    if (count <= 0)
        return;
    ecpoint_t *pt = points + start;
    uword_t *c = scratch; /* c_i = Z_0 ... Z_i */
    ecp_copy(c, pt[0].Z, n);
    for (int i = 1; i < count; i++)
        gfp_multiply(f, c + (size_t)(i - 1) * ECP_SLOT_WORDS, pt[i].Z, c + (size_t)i * ECP_SLOT_WORDS);
    uword_t t[ECP_SLOT_WORDS], zi[ECP_SLOT_WORDS], zi2[ECP_SLOT_WORDS];
    gfp_invert(f, c + (size_t)(count - 1) * ECP_SLOT_WORDS, t);
    for (int i = count - 1; i >= 0; i--) {
        if (i > 0) {
            gfp_multiply(f, t, c + (size_t)(i - 1) * ECP_SLOT_WORDS, zi);
            gfp_multiply(f, t, pt[i].Z, t);
        } else {
            ecp_copy(zi, t, n);
        }
        gfp_square(f, zi, zi2);
        gfp_multiply(f, pt[i].Y, zi, pt[i].Y);
        gfp_multiply(f, pt[i].X, zi2, pt[i].X);
        gfp_multiply(f, pt[i].Y, zi2, pt[i].Y);
        ecp_copy(pt[i].Z, gfp_unit(f), n);
    }
}
