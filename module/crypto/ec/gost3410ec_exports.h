/* The exported functions of one GOST R 34.10 elliptic-curve family, stamped out for the 256-bit
 * (2001) and the 512-bit (2012) records: each checks its record and hands a view of it to the
 * shared implementation. */
#ifndef MODCRYPTO_GOST3410EC_EXPORTS_H
#define MODCRYPTO_GOST3410EC_EXPORTS_H

#include "gost3410ec_family.h"

#define GOST_EC_EXPORTS(PFX, REC, RTAG, W, CTX, OPT, FAM) \
static int PFX##_view(const REC *r, ec_curve_view_t *v) \
{ \
    if (!r || r->tag != RTAG || r->valid != 1 || gost_ec_record_is_narrow(W, r->p, r->a, r->b, r->q, r->x, r->y)) \
        return CR_ERR_BAD_OBJECT; \
    *v = (ec_curve_view_t){W, r->p, r->a, r->b, r->q, r->x, r->y}; \
    return 0; \
} \
 \
CTX *PFX##_alloc(void) \
{ \
    return gost_ec_alloc(&FAM); \
} \
 \
int PFX##_init_verify(CTX *ctx, const REC *params, const uint8_t *X, const uint8_t *Y) \
{ \
    ec_curve_view_t v; \
    if (!ctx || ctx->tag != FAM.ctx_tag || PFX##_view(params, &v)) \
        return CR_ERR_BAD_OBJECT; \
    return gost_ec_init_verify(&FAM, ctx, &v, X, Y); \
} \
 \
int PFX##_opt_verify(CTX *ctx, const OPT *opt_g, const OPT *opt_q, const uint8_t *hash, \
    const uint8_t *signature) \
{ \
    return gost_ec_opt_verify(&FAM, ctx, opt_g, opt_q, hash, signature); \
} \
 \
int PFX##_verify(CTX *ctx, const uint8_t *hash, const uint8_t *signature) \
{ \
    return gost_ec_opt_verify(&FAM, ctx, NULL, NULL, hash, signature); \
} \
 \
void PFX##_clear(CTX *ctx) \
{ \
    gost_ec_clear(&FAM, ctx); \
} \
 \
void PFX##_free(CTX *ctx) \
{ \
    gost_ec_free(&FAM, ctx); \
} \
 \
int PFX##_params_equals(const REC *saved, const REC *params) \
{ \
    return int_equals(saved->p, params->p, W) && int_equals(saved->a, params->a, W) && \
           int_equals(saved->b, params->b, W) && int_equals(saved->q, params->q, W) && \
           int_equals(saved->x, params->x, W) && int_equals(saved->y, params->y, W); \
} \
 \
int PFX##_get_public_by_private(const REC *params, const uint8_t *d, uint8_t *X, uint8_t *Y) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : gost_ec_public_by_private(&v, d, X, Y); \
} \
 \
int PFX##_compress_public_key(const REC *params, const uint8_t *X, const uint8_t *Y, uint8_t *out) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : gost_ec_compress(&v, X, Y, out); \
} \
 \
int PFX##_decompress_public_key(const REC *params, const uint8_t *in, uint8_t *X, uint8_t *Y) \
{ \
    ec_curve_view_t v; \
    if (PFX##_view(params, &v)) \
        return CR_ERR_GOST_PUB_DECOMPRESS; \
    return gost_ec_decompress(&v, in, X, Y); \
} \
 \
int PFX##_dh_core(const REC *params, const OPT *opt, const uint8_t *d, const uint8_t *X, const uint8_t *Y, \
    uint8_t *out) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : gost_ec_dh_core(&FAM, &v, opt, d, X, Y, out); \
} \
 \
int PFX##_dh(const REC *params, const uint8_t *d, const uint8_t *X, const uint8_t *Y, uint8_t *out) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : gost_ec_dh_x(&FAM, &v, NULL, d, X, Y, out); \
} \
 \
int PFX##_opt_dh(const REC *params, const OPT *opt, const uint8_t *d, const uint8_t *X, const uint8_t *Y, \
    uint8_t *out) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : gost_ec_dh_x(&FAM, &v, opt, d, X, Y, out); \
} \
 \
int PFX##_opt_data_create(OPT **out, const REC *params, const uword_t *x, const uword_t *y, int count) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : ec_opt_data_make(out, FAM.opt_tag, &v, x, y, count); \
} \
 \
int PFX##_params_opt_data_create(OPT **out, const REC *params, int count) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : ec_opt_data_make(out, FAM.opt_tag, &v, v.x, v.y, count); \
} \
 \
int PFX##_publickey_opt_data_create(OPT **out, const REC *params, const uint8_t *X, const uint8_t *Y, int count) \
{ \
    ec_curve_view_t v; \
    int rc = PFX##_view(params, &v); \
    return rc ? rc : gost_ec_publickey_opt(&FAM, out, &v, X, Y, count); \
} \
 \
void PFX##_opt_data_destroy(OPT *record) \
{ \
    ec_opt_data_free(record, FAM.opt_tag); \
}

#endif
