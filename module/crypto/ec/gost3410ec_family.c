/* GOST R 34.10-2001/2012 verification contexts, keys, compression and the Diffie-Hellman core. */
#include <stdlib.h>
#include <string.h>

#include "gost3410ec_family.h"

const gost_family_t GOST_FAMILY_2001 = {0x51515151u, 0x53535353u, GOST3410EC_WORDS};
const gost_family_t GOST_FAMILY_2012 = {0x71717171u, 0x73737373u, GOST3410EC_2012_WORDS};

static const ec_point_errors_t GOST_KEY_ERRORS = {CR_ERR_GOST_PUB_X, CR_ERR_GOST_PUB_Y, CR_ERR_GOST_PUB_CURVE};
static const ec_point_errors_t GOST_PEER_ERRORS = {CR_ERR_KA_PEER, CR_ERR_KA_PEER, CR_ERR_KA_PEER};

#define NBYTES(n) ((n) * (int)sizeof(uword_t))

int gost_ec_record_is_narrow(int w, const uword_t *p, const uword_t *a, const uword_t *b, const uword_t *q,
                             const uword_t *x, const uword_t *y)
{
    if (w != GOST3410EC_2012_WORDS)
        return 0;
    const uword_t *nums[6] = {p, a, b, q, x, y};
    for (int i = 0; i < 6; i++) {
        if (nums[i][0] != (uword_t)1 << (UWORD_BITS - 1))
            return 0;
        for (int j = 1; j < w / 2; j++)
            if (nums[i][j] != 0)
                return 0;
    }
    return 1;
}

static int gost_ctx_ok(const gost_family_t *f, const gost3410ec_ctx *ctx)
{
    return ctx && ctx->tag == f->ctx_tag;
}

gost3410ec_ctx *gost_ec_alloc(const gost_family_t *f)
{
    gost3410ec_ctx *ctx = calloc(1, sizeof(*ctx));
    if (!ctx)
        return NULL;
    if (ecv_alloc(&ctx->v, f->n)) {
        free(ctx);
        return NULL;
    }
    ctx->tag = f->ctx_tag;
    return ctx;
}

static int gost_same_record(const gost3410ec_ctx *ctx, const ec_curve_view_t *c)
{
    const uword_t *nums[6] = {c->p, c->a, c->b, c->q, c->x, c->y};
    for (int i = 0; i < 6; i++)
        if (!int_equals(ctx->saved[i], nums[i], c->n))
            return 0;
    return 1;
}

int gost_ec_init_verify(const gost_family_t *f, gost3410ec_ctx *ctx, const ec_curve_view_t *c, const uint8_t *X,
                        const uint8_t *Y)
{
    if (!gost_ctx_ok(f, ctx) || !c)
        return CR_ERR_BAD_OBJECT;
    int n = f->n, was_ready = ctx->v.key_ready;
    ctx->v.key_ready = 0;
    if (!was_ready || !gost_same_record(ctx, c)) {
        int rc = ecv_setup_curve(&ctx->v, c);
        if (rc)
            return rc;
        const uword_t *nums[6] = {c->p, c->a, c->b, c->q, c->x, c->y};
        for (int i = 0; i < 6; i++)
            memcpy(ctx->saved[i], nums[i], (size_t)n * sizeof(uword_t));
    }
    uword_t x[GOST3410EC_2012_WORDS], y[GOST3410EC_2012_WORDS];
    int_from_bytes(X, NBYTES(n), x, n);
    int_from_bytes(Y, NBYTES(n), y, n);
    return ecv_set_key(&ctx->v, x, y, &GOST_KEY_ERRORS);
}

int gost_ec_opt_verify(const gost_family_t *f, gost3410ec_ctx *ctx, const ec_opt_data *opt_g, const ec_opt_data *opt_q,
                       const uint8_t *hash, const uint8_t *signature)
{
    if (!gost_ctx_ok(f, ctx) || !ctx->v.key_ready)
        return CR_ERR_BAD_OBJECT;
    ec_verifier_t *v = &ctx->v;
    const int n = f->n;
    ecp_precomp_t pg, pq;
    int rc = ecv_attach(v, opt_g, opt_q, f->opt_tag, &pg, &pq);
    if (rc)
        return rc;
    const gfp_ctx_t *order = &v->order;
    const uword_t *q = order->p;
    uword_t r[GOST3410EC_2012_WORDS], s[GOST3410EC_2012_WORDS], e[GOST3410EC_2012_WORDS];
    uword_t t[2 * GOST3410EC_2012_WORDS] = {0};
    int_from_bytes(signature, NBYTES(n), r, n);
    int_from_bytes(signature + NBYTES(n), NBYTES(n), s, n);
    if (!ec_scalar_in_range(r, q, n) || !ec_scalar_in_range(s, q, n))
        return CR_ERR_SIGNATURE;
    int_from_bytes(hash, NBYTES(n), t + n, n);
    int_divide(t, q, n, NULL, e);
    if (int_is_zero(e, n))
        e[n - 1] = 1;
    uword_t vinv[GOST3410EC_2012_WORDS], z1[GOST3410EC_2012_WORDS], z2[GOST3410EC_2012_WORDS];
    gfp_binary_invert(e, q, n, vinv);
    gfp_multiply(order, s, vinv, z1);
    gfp_multiply(order, r, vinv, z2);
    int_subtract(q, z2, n, z2);
    ecpoint_t C;
    ecp_dual_multiply(&v->curve, &pg, z1, &pq, z2, &C);
    memset(t, 0, sizeof(t));
    memcpy(t + n, C.X, (size_t)n * sizeof(uword_t));
    int_divide(t, q, n, NULL, e);
    return int_equals(e, r, n) ? 0 : CR_ERR_SIGNATURE;
}

void gost_ec_clear(const gost_family_t *f, gost3410ec_ctx *ctx)
{
    if (gost_ctx_ok(f, ctx))
        ecv_free_key(&ctx->v);
}

void gost_ec_free(const gost_family_t *f, gost3410ec_ctx *ctx)
{
    if (!gost_ctx_ok(f, ctx))
        return;
    ecv_free(&ctx->v);
    secure_set(ctx, 0, sizeof(*ctx));
    free(ctx);
}

int gost_ec_public_by_private(const ec_curve_view_t *c, const uint8_t *d, uint8_t *X, uint8_t *Y)
{
    const int n = c->n;
    uword_t k[GOST3410EC_2012_WORDS], x[GOST3410EC_2012_WORDS], y[GOST3410EC_2012_WORDS];
    int_from_bytes(d, NBYTES(n), k, n);
    int rc = ec_public_from_private(c, k, x, y);
    secure_set(k, 0, sizeof(k));
    if (rc)
        return rc;
    int_to_bytes(x, n, X, NBYTES(n));
    int_to_bytes(y, n, Y, NBYTES(n));
    return 0;
}

int gost_ec_compress(const ec_curve_view_t *c, const uint8_t *X, const uint8_t *Y, uint8_t *out)
{
    const int n = c->n;
    uword_t x[GOST3410EC_2012_WORDS], y[GOST3410EC_2012_WORDS];
    int_from_bytes(X, NBYTES(n), x, n);
    int_from_bytes(Y, NBYTES(n), y, n);
    int rc = ec_check_record_point(c, x, y, &GOST_KEY_ERRORS);
    if (rc)
        return rc;
    out[0] = (uint8_t)(y[n - 1] & 1);
    memcpy(out + 1, X, (size_t)NBYTES(n));
    return 0;
}

int gost_ec_decompress(const ec_curve_view_t *c, const uint8_t *in, uint8_t *X, uint8_t *Y)
{
    const int n = c->n;
    if (in[0] > 1)
        return CR_ERR_GOST_PUB_DECOMPRESS;
    memcpy(X, in + 1, (size_t)NBYTES(n));
    uword_t x[GOST3410EC_2012_WORDS], rhs[GOST3410EC_2012_WORDS], y[GOST3410EC_2012_WORDS];
    int_from_bytes(in + 1, NBYTES(n), x, n);
    if (int_is_zero(x, n) || int_compare(x, c->p, n) >= 0)
        return CR_ERR_GOST_PUB_DECOMPRESS;
    gfp_ctx_t *field = malloc(sizeof(*field));
    if (!field)
        return CR_ERR_MEMORY;
    gfp_init(field, c->p, n, 0);
    gfp_square(field, x, rhs);
    gfp_add(field, rhs, c->a, rhs);
    gfp_multiply(field, rhs, x, rhs);
    gfp_add(field, rhs, c->b, rhs);
    int ok = gfp_square_root(field, rhs, y);
    free(field);
    if (!ok)
        return CR_ERR_GOST_PUB_DECOMPRESS;
    if ((y[n - 1] & 1) != in[0] && !int_is_zero(y, n))
        int_subtract(c->p, y, n, y);
    int_to_bytes(y, n, Y, NBYTES(n));
    return 0;
}

int gost_ec_dh_core(const gost_family_t *f, const ec_curve_view_t *c, const ec_opt_data *opt, const uint8_t *d,
                    const uint8_t *X, const uint8_t *Y, uint8_t *out)
{
    const int n = c->n;
    int rc = 0;
    uword_t x[GOST3410EC_2012_WORDS], y[GOST3410EC_2012_WORDS], k[GOST3410EC_2012_WORDS], h[GOST3410EC_2012_WORDS];
    ecp_ctx_t *curve = malloc(sizeof(*curve));
    ecpoint_t *pts = malloc(2 * sizeof(ecpoint_t));
    if (!curve || !pts) {
        rc = CR_ERR_MEMORY;
        goto cleanup;
    }
    ecp_init_curve(curve, c->p, c->a, c->b, n);
    int_from_bytes(X, NBYTES(n), x, n);
    int_from_bytes(Y, NBYTES(n), y, n);
    int_from_bytes(d, NBYTES(n), k, n);
    if ((rc = ec_check_point(curve, x, y, &GOST_PEER_ERRORS)) != 0)
        goto cleanup;
    if (!ec_scalar_in_range(k, c->q, n)) {
        rc = CR_ERR_PRIVKEY_RANGE;
        goto cleanup;
    }
    ecpoint_t *P = &pts[0], *K = &pts[1];
    memset(P, 0, sizeof(*P));
    memcpy(P->X, x, (size_t)n * sizeof(uword_t));
    memcpy(P->Y, y, (size_t)n * sizeof(uword_t));
    if (opt) {
        if (opt->tag != f->opt_tag || (opt->h != 0 && opt->n != n)) {
            rc = CR_ERR_BAD_OBJECT;
            goto cleanup;
        }
        if (opt->h) {
            uword_t xi[GOST3410EC_2012_WORDS], yi[GOST3410EC_2012_WORDS];
            gfp_to_internal_domain(&curve->field, x, xi);
            gfp_to_internal_domain(&curve->field, y, yi);
            if (!int_equals(opt->table + 2 * n, xi, n) || !int_equals(opt->table + 3 * n, yi, n)) {
                rc = CR_ERR_PUBKEY_MISMATCH;
                goto cleanup;
            }
        }
    }
    ec_hasse_cofactor(c->p, c->q, n, h);
    ecp_multiply(curve, P, h, K);
    if (int_is_zero(K->X, n) && int_is_zero(K->Y, n)) {
        rc = CR_ERR_KA_PEER;
        goto cleanup;
    }
    if (opt && opt->h) {
        ecp_precomp_t pre = {NULL, NULL, opt->table, opt->h, ecp_comb_spacing(n, opt->h)};
        ecp_dual_multiply(curve, &pre, k, NULL, NULL, K);
    } else {
        ecp_multiply(curve, P, k, K);
    }
    int_to_bytes(K->X, n, out, NBYTES(n));
    int_to_bytes(K->Y, n, out + NBYTES(n), NBYTES(n));
cleanup:
    secure_set(k, 0, sizeof(k));
    if (pts)
        secure_set(pts, 0, 2 * sizeof(ecpoint_t));
    free(pts);
    free(curve);
    return rc;
}

int gost_ec_dh_x(const gost_family_t *f, const ec_curve_view_t *c, const ec_opt_data *opt, const uint8_t *d,
                 const uint8_t *X, const uint8_t *Y, uint8_t *out)
{
    uint8_t point[2 * GOST3410EC_2012_WORDS * sizeof(uword_t)];
    int rc = gost_ec_dh_core(f, c, opt, d, X, Y, point);
    if (rc == 0)
        memcpy(out, point, (size_t)NBYTES(c->n));
    secure_set(point, 0, sizeof(point));
    return rc;
}

int gost_ec_publickey_opt(const gost_family_t *f, ec_opt_data **out, const ec_curve_view_t *c, const uint8_t *X,
                          const uint8_t *Y, int count)
{
    static const ec_point_errors_t errs = {CR_ERR_GOST_PUB_X, CR_ERR_GOST_PUB_X, CR_ERR_GOST_PUB_Y};
    const int n = c->n;
    uword_t x[GOST3410EC_2012_WORDS], y[GOST3410EC_2012_WORDS];
    int_from_bytes(X, NBYTES(n), x, n);
    int_from_bytes(Y, NBYTES(n), y, n);
    *out = NULL;
    int rc = ec_check_record_point(c, x, y, &errs);
    if (rc)
        return rc;
    return ec_opt_data_make(out, f->opt_tag, c, x, y, count);
}
