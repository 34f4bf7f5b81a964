/* Window and comb tables of a point, and single and simultaneous scalar multiplication. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/ecp.h"

#define N(ctx) ((ctx)->field.n)

static uword_t *ecp_entry_x(uword_t *table, int i, int n)
{
    return table + (size_t)2 * n * i;
}

static void ecp_store_entry(uword_t *table, int i, int n, const ecpoint_t *P)
{
    memcpy(ecp_entry_x(table, i, n), P->X, (size_t)n * sizeof(uword_t));
    memcpy(ecp_entry_x(table, i, n) + n, P->Y, (size_t)n * sizeof(uword_t));
}

static void ecp_load_internal(const ecp_ctx_t *ctx, const uword_t *x, const uword_t *y, ecpoint_t *P)
{
    memset(P, 0, sizeof(*P));
    gfp_to_internal_domain(&ctx->field, x, P->X);
    gfp_to_internal_domain(&ctx->field, y, P->Y);
    memcpy(P->Z, gfp_unit(&ctx->field), (size_t)N(ctx) * sizeof(uword_t));
}

int ecp_comb_spacing(int n, int h)
{
    return (h + UWORD_BITS * n - 1) / h;
}

int ecp_calc_win_precomp(const ecp_ctx_t *ctx, const uword_t *x, const uword_t *y, int w, uword_t *table)
{
    int n = N(ctx), count = 1 << (w - 2);
    ecpoint_t *pts = malloc((size_t)count * sizeof(ecpoint_t));
    uword_t *scratch = malloc((size_t)count * ECP_SLOT_WORDS * sizeof(uword_t));
    ecpoint_t twice;
    if (!pts || !scratch) {
        free(pts);
        free(scratch);
        return CR_ERR_MEMORY;
    }
    ecp_load_internal(ctx, x, y, &pts[0]);
    ecp_double_point(ctx, &pts[0], &twice);
    ecp_point_to_affine(ctx, &twice);
    for (int i = 1; i < count; i++)
        ecp_add_point(ctx, &pts[i - 1], twice.X, twice.Y, 1, &pts[i]);
    ecp_points_to_affine(ctx, pts, 1, count - 1, scratch);
    for (int i = 0; i < count; i++)
        ecp_store_entry(table, i, n, &pts[i]);
    free(pts);
    free(scratch);
    return 0;
}

int ecp_calc_comb_precomp(const ecp_ctx_t *ctx, const uword_t *x, const uword_t *y, int h, uword_t *table)
{
    int n = N(ctx), size = 1 << h, d = ecp_comb_spacing(n, h);
    ecpoint_t *T = malloc((size_t)size * sizeof(ecpoint_t));
    ecpoint_t *G = malloc((size_t)h * sizeof(ecpoint_t));
    uword_t *scratch = malloc((size_t)size * ECP_SLOT_WORDS * sizeof(uword_t));
    if (!T || !G || !scratch) {
        free(T);
        free(G);
        free(scratch);
        return CR_ERR_MEMORY;
    }
    memset(&T[0], 0, sizeof(T[0]));
    ecp_load_internal(ctx, x, y, &T[1]);
    G[0] = T[1];
    for (int i = 1; i < h; i++) {
        G[i] = G[i - 1];
        for (int j = 0; j < d; j++)
            ecp_double_point(ctx, &G[i], &G[i]);
    }
    ecp_points_to_affine(ctx, G, 1, h - 1, scratch);
    for (int i = 1; i < h; i++)
        for (int j = 0; j < (1 << i); j++)
            ecp_add_point(ctx, &T[j], G[i].X, G[i].Y, 1, &T[(1 << i) + j]);
    if (size > 2)
        ecp_points_to_affine(ctx, T, 2, size - 2, scratch);
    for (int i = 0; i < size; i++)
        ecp_store_entry(table, i, n, &T[i]);
    /* entry 0 is infinity, stored as (0, 0) */
    memset(ecp_entry_x(table, 0, n), 0, (size_t)2 * n * sizeof(uword_t));
    free(T);
    free(G);
    free(scratch);
    return 0;
}

void ecp_addition_step(const ecp_ctx_t *ctx, ecpoint_t *R, const uword_t *k, const ecp_precomp_t *pre, int i)
{
    int n = N(ctx);
    if (pre->comb) {
        if (i >= pre->d)
            return;
        int index = 0;
        for (int j = 0; i + j * pre->d < UWORD_BITS * n; j++)
            index |= int_get_bit(k, n, i + j * pre->d) << j;
        if (index) {
            const uword_t *e = pre->comb + (size_t)2 * n * index;
            ecp_add_point(ctx, R, e, e + n, 1, R);
        }
        return;
    }
    int32_t v = pre->naf[i];
    if (v > 0) {
        const uword_t *e = ecp_entry_x(pre->win, (v - 1) / 2, n);
        ecp_add_point(ctx, R, e, e + n, 1, R);
    } else if (v < 0) {
        const uword_t *e = ecp_entry_x(pre->win, (-v - 1) / 2, n);
        ecp_add_point(ctx, R, e, e + n, -1, R);
    }
}

static int ecp_top_index(const ecp_ctx_t *ctx, const ecp_precomp_t *pre, const uword_t *k)
{
    int n = N(ctx);
    if (!pre)
        return 0;
    if (pre->comb)
        return pre->d - 1;
    /* the last digit the form produces is its highest non-zero one */
    int count = int_get_naf(k, n, ECP_WINDOW, pre->naf);
    return count > 0 ? count - 1 : 0;
}

static void ecp_to_plain_affine(const ecp_ctx_t *ctx, ecpoint_t *R)
{
    const gfp_ctx_t *f = &ctx->field;
    int n = N(ctx);
    ecp_point_to_affine(ctx, R);
    gfp_from_internal_domain(f, R->X, R->X);
    gfp_from_internal_domain(f, R->Y, R->Y);
    memset(R->Z, 0, sizeof(R->Z));
    R->Z[n - 1] = 1;
}

void ecp_dual_multiply(const ecp_ctx_t *ctx, const ecp_precomp_t *pre1, const uword_t *k1,
                       const ecp_precomp_t *pre2, const uword_t *k2, ecpoint_t *R)
{
    int top1 = ecp_top_index(ctx, pre1, k1);
    int top2 = ecp_top_index(ctx, pre2, k2);
    int top = top1 > top2 ? top1 : top2;
    ecpoint_t acc;
    memset(&acc, 0, sizeof(acc));
    memcpy(acc.Z, gfp_unit(&ctx->field), (size_t)N(ctx) * sizeof(uword_t));
    for (int i = top; i >= 0; i--) {
        ecp_double_point(ctx, &acc, &acc);
        if (pre1)
            ecp_addition_step(ctx, &acc, k1, pre1, i);
        if (pre2)
            ecp_addition_step(ctx, &acc, k2, pre2, i);
    }
    ecp_to_plain_affine(ctx, &acc);
    *R = acc;
}

void ecp_multiply(const ecp_ctx_t *ctx, const ecpoint_t *P, const uword_t *k, ecpoint_t *R)
{
    int n = N(ctx);
    uword_t *table = malloc(ECP_TABLE_WORDS(ECP_WIN_ENTRIES, n) * sizeof(uword_t));
    int32_t *naf = malloc(ECP_NAF_DIGITS(n) * sizeof(int32_t));
    if (table && naf && ecp_calc_win_precomp(ctx, P->X, P->Y, ECP_WINDOW, table) == 0) {
        ecp_precomp_t pre = {table, naf, NULL, 0, 0};
        ecp_dual_multiply(ctx, &pre, k, NULL, NULL, R);
    } else {
        /* left-to-right double-and-add without a table */
        ecpoint_t base, acc;
        ecp_load_internal(ctx, P->X, P->Y, &base);
        memset(&acc, 0, sizeof(acc));
        memcpy(acc.Z, gfp_unit(&ctx->field), (size_t)n * sizeof(uword_t));
        for (int i = int_bit_len(k, n) - 1; i >= 0; i--) {
            ecp_double_point(ctx, &acc, &acc);
            if (int_get_bit(k, n, i))
                ecp_add_point(ctx, &acc, base.X, base.Y, 1, &acc);
        }
        ecp_to_plain_affine(ctx, &acc);
        *R = acc;
    }
    free(table);
    if (naf)
        secure_set(naf, 0, ECP_NAF_DIGITS(n) * sizeof(int32_t)); /* digits of a possibly secret scalar */
    free(naf);
}
