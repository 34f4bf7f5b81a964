/* GOST R 34.10-94 verification (a^z1 y^z2 mod p with window tables of both bases) and the public
 * key y = a^x mod p. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/gost3410.h"

#define GOST3410_CTX_TAG 0x41414141u
#define PW GOST3410_P_WORDS
#define QW GOST3410_Q_WORDS
#define P_BYTES (PW * (int)sizeof(uword_t))
#define Q_BYTES (QW * (int)sizeof(uword_t))

struct gost3410_ctx {
    uint32_t tag;
    gfp_ctx_t fp; /* Montgomery */
    gfp_ctx_t fq; /* classic */
    uword_t a[PW];
    gfp_precomp_t a_pre;
    gfp_precomp_t y_pre;
    int32_t key_ready;
};

static int gost94_params_ok(const gost3410_params *params)
{
    return params && params->tag == GOST3410_PARAMS_TAG && params->valid == 1;
}

gost3410_ctx *gost3410_alloc(void)
{
    gost3410_ctx *ctx = calloc(1, sizeof(*ctx));
    if (!ctx)
        return NULL;
    ctx->a_pre.table = malloc(GFP_WIN_TABLE_WORDS(5) * sizeof(uword_t));
    if (!ctx->a_pre.table) {
        free(ctx);
        return NULL;
    }
    ctx->tag = GOST3410_CTX_TAG;
    return ctx;
}

void gost3410_free(gost3410_ctx *ctx)
{
    if (!ctx || ctx->tag != GOST3410_CTX_TAG)
        return;
    free(ctx->a_pre.table);
    free(ctx->y_pre.table);
    secure_set(ctx, 0, sizeof(*ctx));
    free(ctx);
}

int gost3410_init_verify(gost3410_ctx *ctx, const gost3410_params *params, const uint8_t *y)
{
    if (!ctx || ctx->tag != GOST3410_CTX_TAG || !gost94_params_ok(params))
        return CR_ERR_BAD_OBJECT;
    int was_ready = ctx->key_ready;
    ctx->key_ready = 0;
    if (!was_ready || !int_equals(ctx->fp.p, params->p, PW) || !int_equals(ctx->fq.p, params->q, QW) ||
        !int_equals(ctx->a, params->a, PW)) {
        uword_t ai[PW];
        gfp_init(&ctx->fp, params->p, PW, 1);
        gfp_init(&ctx->fq, params->q, QW, 0);
        memcpy(ctx->a, params->a, sizeof(ctx->a));
        gfp_to_internal_domain(&ctx->fp, params->a, ai);
        gfp_calc_win_precomp(&ctx->fp, ai, 5, ctx->a_pre.table);
    }
    uword_t yw[PW], one[PW] = {0};
    one[PW - 1] = 1;
    int_from_bytes(y, P_BYTES, yw, PW);
    if (int_compare(yw, one, PW) <= 0 || int_compare(yw, params->p, PW) >= 0)
        return CR_ERR_GOST94_PUBKEY;
    if (!ctx->y_pre.table) {
        ctx->y_pre.table = malloc(GFP_WIN_TABLE_WORDS(5) * sizeof(uword_t));
        if (!ctx->y_pre.table)
            return CR_ERR_MEMORY;
    }
    gfp_to_internal_domain(&ctx->fp, yw, yw);
    gfp_calc_win_precomp(&ctx->fp, yw, 5, ctx->y_pre.table);
    ctx->key_ready = 1;
    return 0;
}

/* out (n words) = x (m words) mod q (n words), m >= n */
static void gost94_reduce(const uword_t *x, int m, const uword_t *q, int n, uword_t *out)
{
    uword_t wide[2 * PW] = {0}, qq[PW] = {0}, r[PW];
    memcpy(wide + m, x, (size_t)m * sizeof(uword_t));
    memcpy(qq + m - n, q, (size_t)n * sizeof(uword_t));
    int_divide(wide, qq, m, NULL, r);
    memcpy(out, r + m - n, (size_t)n * sizeof(uword_t));
}

int gost3410_verify(gost3410_ctx *ctx, const uint8_t *hash, const uint8_t *signature)
{
    if (!ctx || ctx->tag != GOST3410_CTX_TAG || !ctx->key_ready)
        return CR_ERR_BAD_OBJECT;
    const gfp_ctx_t *fq = &ctx->fq;
    const uword_t *q = fq->p;
    uword_t r[QW], s[QW], e[QW], v[QW], z1[QW], z2[QW], u[PW];
    int_from_bytes(signature, Q_BYTES, r, QW);
    int_from_bytes(signature + Q_BYTES, Q_BYTES, s, QW);
    if (int_is_zero(r, QW) || int_compare(r, q, QW) >= 0 || int_is_zero(s, QW) || int_compare(s, q, QW) >= 0)
        return CR_ERR_SIGNATURE;
    int_from_bytes(hash, Q_BYTES, e, QW);
    gost94_reduce(e, QW, q, QW, e);
    if (int_is_zero(e, QW))
        e[QW - 1] = 1;
    gfp_binary_invert(e, q, QW, v);
    gfp_multiply(fq, s, v, z1);
    int_subtract(q, r, QW, z2);
    gfp_multiply(fq, z2, v, z2);
    gfp_dual_mod_pow(&ctx->fp, &ctx->a_pre, z1, &ctx->y_pre, z2, QW, u);
    gfp_from_internal_domain(&ctx->fp, u, u);
    gost94_reduce(u, PW, q, QW, e);
    return int_equals(e, r, QW) ? 0 : CR_ERR_SIGNATURE;
}

int gost3410_get_public_by_private(const gost3410_params *params, const uint8_t *x, uint8_t *y)
{
    if (!gost94_params_ok(params))
        return CR_ERR_BAD_OBJECT;
    uword_t k[QW], yw[PW];
    int_from_bytes(x, Q_BYTES, k, QW);
    if (int_is_zero(k, QW) || int_compare(k, params->q, QW) >= 0) {
        secure_set(k, 0, sizeof(k));
        return CR_ERR_PRIVKEY_RANGE;
    }
    gfp_ctx_t *fp = malloc(sizeof(*fp));
    if (!fp) {
        secure_set(k, 0, sizeof(k));
        return CR_ERR_MEMORY;
    }
    gfp_init(fp, params->p, PW, 0);
    gfp_mod_pow(fp, params->a, k, QW, yw);
    free(fp);
    secure_set(k, 0, sizeof(k));
    int_to_bytes(yw, PW, y, P_BYTES);
    return 0;
}
