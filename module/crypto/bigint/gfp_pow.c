/* Exponentiation: window and comb tables, the sliding-window scan and the simultaneous
 * exponentiation of two bases. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/gfp.h"

#define GFP_WINDOW 5

static uword_t *gfp_element(uword_t *table, int i)
{
    return table + (size_t)i * GFP_MAX_WORDS;
}

void gfp_calc_win_precomp(const gfp_ctx_t *ctx, const uword_t *g, int w, uword_t *table)
{
    uword_t g2[GFP_MAX_WORDS];
    int n = ctx->n;
    gfp_square(ctx, g, g2);
    memcpy(table, g, (size_t)n * sizeof(uword_t));
    for (int i = 1; i < (1 << (w - 1)); i++)
        gfp_multiply(ctx, gfp_element(table, i - 1), g2, gfp_element(table, i));
}

void gfp_calc_comb_precomp(const gfp_ctx_t *ctx, const uword_t *g, int h, uword_t *table)
{
    int n = ctx->n;
    int d = (h + GFP_COMB_BITS - 1) / h;
    uword_t acc[GFP_MAX_WORDS];
    memcpy(gfp_element(table, 0), gfp_unit(ctx), (size_t)n * sizeof(uword_t));
    memcpy(gfp_element(table, 1), g, (size_t)n * sizeof(uword_t));
    memcpy(acc, g, (size_t)n * sizeof(uword_t));
    for (int i = 1; i < h; i++) {
        for (int s = 0; s < d; s++)
            gfp_square(ctx, acc, acc);
        for (int j = 0; j < (1 << i); j++)
            gfp_multiply(ctx, gfp_element(table, j), acc, gfp_element(table, (1 << i) + j));
    }
}

/* The window ending at bit `top` (a set bit): its lowest set bit within w bits, and its value. */
static void gfp_window_at(const uword_t *e, int n, int w, int top, int32_t *position, int32_t *value)
{
    int low = top - w + 1 < 0 ? 0 : top - w + 1;
    while (!int_get_bit(e, n, low))
        low++;
    int32_t v = 0;
    for (int b = top; b >= low; b--)
        v = (v << 1) | int_get_bit(e, n, b);
    *position = low;
    *value = v;
}

void gfp_win_block_init(const uword_t *e, int n, int w, int32_t *position, int32_t *value)
{
    int len = int_bit_len(e, n);
    *value = 0;
    *position = -1;
    if (len > 0)
        gfp_window_at(e, n, w, len - 1, position, value);
}

void gfp_win_block_get(const uword_t *e, int n, int w, int32_t *position, int32_t *value, int bit)
{
    int t = bit - 1;
    while (t >= 0 && !int_get_bit(e, n, t))
        t--;
    *value = 0;
    *position = -1;
    if (t >= 0)
        gfp_window_at(e, n, w, t, position, value);
}

void gfp_multiplication_step(const gfp_ctx_t *ctx, uword_t *acc, const gfp_precomp_t *pre,
                             const uword_t *e, int n, int32_t *position, int32_t *value, int bit)
{
    if (pre->comb) {
        if (bit >= pre->d)
            return;
        int index = 0;
        for (int j = 0; bit + j * pre->d < GFP_COMB_BITS && j < pre->h; j++)
            index |= int_get_bit(e, n, bit + j * pre->d) << j;
        if (index)
            gfp_multiply(ctx, acc, gfp_element(pre->comb, index), acc);
        return;
    }
    if (bit != *position)
        return;
    gfp_multiply(ctx, acc, gfp_element(pre->table, *value >> 1), acc);
    gfp_win_block_get(e, n, GFP_WINDOW, position, value, bit);
}

static int gfp_start_index(const gfp_precomp_t *pre, const uword_t *e, int n, int32_t *position, int32_t *value)
{
    if (!pre)
        return -1;
    if (pre->comb)
        return pre->d - 1;
    gfp_win_block_init(e, n, GFP_WINDOW, position, value);
    return *position;
}

void gfp_dual_mod_pow(gfp_ctx_t *ctx, const gfp_precomp_t *pre1, const uword_t *e1,
                      const gfp_precomp_t *pre2, const uword_t *e2, int n, uword_t *out)
{
    int32_t pos1 = -1, val1 = 0, pos2 = -1, val2 = 0;
    int start1 = gfp_start_index(pre1, e1, n, &pos1, &val1);
    int start2 = gfp_start_index(pre2, e2, n, &pos2, &val2);
    int start = start1 > start2 ? start1 : start2;
    uword_t acc[GFP_MAX_WORDS];
    memcpy(acc, gfp_unit(ctx), (size_t)ctx->n * sizeof(uword_t));
    for (int i = start; i >= 0; i--) {
        gfp_square(ctx, acc, acc);
        if (pre1)
            gfp_multiplication_step(ctx, acc, pre1, e1, n, &pos1, &val1, i);
        if (pre2)
            gfp_multiplication_step(ctx, acc, pre2, e2, n, &pos2, &val2, i);
    }
    memcpy(out, acc, (size_t)ctx->n * sizeof(uword_t));
}

void gfp_mod_pow(gfp_ctx_t *ctx, const uword_t *g, const uword_t *e, int n, uword_t *out)
{
    int fn = ctx->n;
    uword_t *table = malloc(GFP_WIN_TABLE_WORDS(GFP_WINDOW) * sizeof(uword_t));
    if (!table) {
        uword_t acc[GFP_MAX_WORDS];
        memcpy(acc, gfp_unit(ctx), (size_t)fn * sizeof(uword_t));
        for (int i = int_bit_len(e, n) - 1; i >= 0; i--) {
            gfp_square(ctx, acc, acc);
            if (int_get_bit(e, n, i))
                gfp_multiply(ctx, acc, g, acc);
        }
        memcpy(out, acc, (size_t)fn * sizeof(uword_t));
        return;
    }
    int classic = ctx->kind == GFP_CLASSIC;
    uword_t base[GFP_MAX_WORDS];
    if (classic) {
        ctx->kind = GFP_MONTGOMERY;
        ctx->consts = &ctx->mont;
        gfp_to_internal_domain(ctx, g, base);
    } else {
        memcpy(base, g, (size_t)fn * sizeof(uword_t));
    }
    gfp_calc_win_precomp(ctx, base, GFP_WINDOW, table);
    gfp_precomp_t pre = {table, 0, 0, 0};
    gfp_dual_mod_pow(ctx, &pre, e, 0, 0, n, out);
    if (classic) {
        gfp_from_internal_domain(ctx, out, out);
        ctx->kind = GFP_CLASSIC;
        ctx->consts = &ctx->plain;
    }
    free(table);
}
