/* ECDSA verification on the built-in curves, public keys from private keys and comb records. */
#include <stdlib.h>
#include <string.h>

#include "ec_internal.h"
#include "modcrypto/ecdsa.h"

#define ECDSA_CTX_TAG 0xb1b1b1b1u
#define ECDSA_OPT_TAG 0xb3b3b3b3u

struct ecdsa_ctx {
    uint64_t tag;
    ec_verifier_t v;
    ecdsa_params saved;
};

static const ec_point_errors_t ECDSA_KEY_ERRORS = {CR_ERR_ECDSA_PUB_X, CR_ERR_ECDSA_PUB_Y, CR_ERR_ECDSA_PUB_CURVE};

static int ecdsa_view(const ecdsa_params *r, ec_curve_view_t *v)
{
    if (!r || r->tag != ECDSA_PARAMS_TAG || r->valid != 1 || r->n < 1 || r->n > ECP_SLOT_WORDS)
        return CR_ERR_BAD_OBJECT;
    *v = (ec_curve_view_t){r->n, r->p, r->a, r->b, r->q, r->x, r->y};
    return 0;
}

/* The value in the last 8 n bytes of a 72-byte field. */
static void ecdsa_read_field(const uint8_t *field, int n, uword_t *out)
{
    int len = n * (int)sizeof(uword_t);
    int_from_bytes(field + ECDSA_FIELD_BYTES - len, len, out, n);
}

static void ecdsa_write_field(const uword_t *in, int n, uint8_t *field)
{
    int len = n * (int)sizeof(uword_t);
    memset(field, 0, ECDSA_FIELD_BYTES - len);
    int_to_bytes(in, n, field + ECDSA_FIELD_BYTES - len, len);
}

ecdsa_ctx *ec_dsa_alloc(void)
{
    ecdsa_ctx *ctx = calloc(1, sizeof(*ctx));
    if (!ctx)
        return NULL;
    if (ecv_alloc(&ctx->v, ECP_SLOT_WORDS)) {
        free(ctx);
        return NULL;
    }
    ctx->tag = ECDSA_CTX_TAG;
    return ctx;
}

int ecdsa_params_equals(const ecdsa_params *saved, const ecdsa_params *params)
{
    int n = params->n;
    return saved->n == n && int_equals(saved->a, params->a, n) && int_equals(saved->b, params->b, n) &&
           int_equals(saved->p, params->p, n) && int_equals(saved->q, params->q, n) &&
           int_equals(saved->x, params->x, n) && int_equals(saved->y, params->y, n);
}

int ec_dsa_init_verify(ecdsa_ctx *ctx, const ecdsa_params *params, const uint8_t *X, const uint8_t *Y)
{
    ec_curve_view_t c;
    if (!ctx || ctx->tag != ECDSA_CTX_TAG || ecdsa_view(params, &c))
        return CR_ERR_BAD_OBJECT;
    int was_ready = ctx->v.key_ready;
    ctx->v.key_ready = 0;
    if (!was_ready || !ecdsa_params_equals(&ctx->saved, params)) {
        int rc = ecv_setup_curve(&ctx->v, &c);
        if (rc)
            return rc;
        ctx->saved = *params;
    }
    uword_t x[ECP_SLOT_WORDS], y[ECP_SLOT_WORDS];
    ecdsa_read_field(X, c.n, x);
    ecdsa_read_field(Y, c.n, y);
    return ecv_set_key(&ctx->v, x, y, &ECDSA_KEY_ERRORS);
}

int ec_dsa_opt_verify(ecdsa_ctx *ctx, const ecdsa_opt_data *opt_g, const ecdsa_opt_data *opt_q, const uint8_t *hash,
                      int hash_len, const uint8_t *signature, int signature_len)
{
    if (!ctx || ctx->tag != ECDSA_CTX_TAG || !ctx->v.key_ready)
        return CR_ERR_BAD_OBJECT;
    ec_verifier_t *v = &ctx->v;
    const int n = v->n;
    ecp_precomp_t pg, pq;
    int rc = ecv_attach(v, opt_g, opt_q, ECDSA_OPT_TAG, &pg, &pq);
    if (rc)
        return rc;
    const gfp_ctx_t *order = &v->order;
    const uword_t *q = order->p;
    int qbits = int_bit_len(q, n), L = (qbits + 7) / 8;
    if (!signature || signature_len < 2 * L || signature_len % 2)
        return CR_ERR_SIGNATURE;
    int half = signature_len / 2;
    for (int i = 0; i < half - L; i++)
        if (signature[i] || signature[half + i])
            return CR_ERR_SIGNATURE;
    uword_t r[ECP_SLOT_WORDS], s[ECP_SLOT_WORDS], e[ECP_SLOT_WORDS], w[ECP_SLOT_WORDS];
    uword_t u1[ECP_SLOT_WORDS], u2[ECP_SLOT_WORDS], t[2 * ECP_SLOT_WORDS] = {0};
    int_from_bytes(signature + half - L, L, r, n);
    int_from_bytes(signature + signature_len - L, L, s, n);
    if (!ec_scalar_in_range(r, q, n) || !ec_scalar_in_range(s, q, n))
        return CR_ERR_SIGNATURE;
    int elen = hash_len < qbits / 8 ? hash_len : qbits / 8;
    int_from_bytes(hash, elen, t + n, n);
    int_divide(t, q, n, NULL, e);
    gfp_binary_invert(s, q, n, w);
    gfp_multiply(order, e, w, u1);
    gfp_multiply(order, r, w, u2);
    ecpoint_t C;
    ecp_dual_multiply(&v->curve, &pg, u1, &pq, u2, &C);
    memset(t, 0, sizeof(t));
    memcpy(t + n, C.X, (size_t)n * sizeof(uword_t));
    int_divide(t, q, n, NULL, e);
    return int_equals(e, r, n) && !(int_is_zero(C.X, n) && int_is_zero(C.Y, n)) ? 0 : CR_ERR_SIGNATURE;
}

int ec_dsa_verify(ecdsa_ctx *ctx, const uint8_t *hash, int hash_len, const uint8_t *signature, int signature_len)
{
    return ec_dsa_opt_verify(ctx, NULL, NULL, hash, hash_len, signature, signature_len);
}

int ec_dsa_params_get_sign_len(const ecdsa_params *params, int *out_len)
{
    ec_curve_view_t c;
    if (ecdsa_view(params, &c) || !out_len)
        return CR_ERR_BAD_OBJECT;
    *out_len = 2 * ((int_bit_len(c.q, c.n) + 7) / 8);
    return 0;
}

void ecdsa_clear(ecdsa_ctx *ctx)
{
    if (ctx && ctx->tag == ECDSA_CTX_TAG)
        ecv_free_key(&ctx->v);
}

void ec_dsa_free(ecdsa_ctx *ctx)
{
    if (!ctx || ctx->tag != ECDSA_CTX_TAG)
        return;
    ecv_free(&ctx->v);
    secure_set(ctx, 0, sizeof(*ctx));
    free(ctx);
}

int ec_dsa_get_public_by_private(const ecdsa_params *params, const uint8_t *d, uint8_t *X, uint8_t *Y)
{
    ec_curve_view_t c;
    if (ecdsa_view(params, &c))
        return CR_ERR_BAD_OBJECT;
    uword_t k[ECP_SLOT_WORDS], x[ECP_SLOT_WORDS], y[ECP_SLOT_WORDS];
    ecdsa_read_field(d, c.n, k);
    int rc = ec_public_from_private(&c, k, x, y);
    secure_set(k, 0, sizeof(k));
    if (rc)
        return rc;
    ecdsa_write_field(x, c.n, X);
    ecdsa_write_field(y, c.n, Y);
    return 0;
}

int ecdsa_opt_data_create(ecdsa_opt_data **out, const ecdsa_params *params, const uword_t *x, const uword_t *y,
                          int count)
{
    ec_curve_view_t c;
    int rc = ecdsa_view(params, &c);
    return rc ? rc : ec_opt_data_make(out, ECDSA_OPT_TAG, &c, x, y, count);
}

int ec_dsa_params_opt_data_create(ecdsa_opt_data **out, const ecdsa_params *params, int count)
{
    ec_curve_view_t c;
    int rc = ecdsa_view(params, &c);
    return rc ? rc : ec_opt_data_make(out, ECDSA_OPT_TAG, &c, c.x, c.y, count);
}

int ec_dsa_publickey_opt_data_create(ecdsa_opt_data **out, const ecdsa_params *params, const uint8_t *X,
                                     const uint8_t *Y, int count)
{
    static const ec_point_errors_t errs = {CR_ERR_ECDSA_PUB_X, CR_ERR_ECDSA_PUB_X, CR_ERR_ECDSA_PUB_Y};
    ec_curve_view_t c;
    int rc = ecdsa_view(params, &c);
    if (rc)
        return rc;
    uword_t x[ECP_SLOT_WORDS], y[ECP_SLOT_WORDS];
    ecdsa_read_field(X, c.n, x);
    ecdsa_read_field(Y, c.n, y);
    rc = ec_check_record_point(&c, x, y, &errs);
    return rc ? rc : ec_opt_data_make(out, ECDSA_OPT_TAG, &c, x, y, count);
}

void ec_dsa_opt_data_destroy(ecdsa_opt_data *record)
{
    ec_opt_data_free(record, ECDSA_OPT_TAG);
}
