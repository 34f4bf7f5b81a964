/* The verifier core shared by GOST R 34.10-2001/2012 and ECDSA, public-point checks, public keys
 * from private keys and comb records. */
#include <stdlib.h>
#include <string.h>

#include "ec_internal.h"

int ecv_alloc(ec_verifier_t *v, int n)
{
    memset(v, 0, sizeof(*v));
    v->n = n;
    /* tables sized for the longest curve, so that a context can move between curves */
    v->g_pre.win = malloc(ECP_TABLE_WORDS(ECP_WIN_ENTRIES, ECP_SLOT_WORDS) * sizeof(uword_t));
    v->g_pre.naf = malloc(ECP_NAF_DIGITS(ECP_SLOT_WORDS) * sizeof(int32_t));
    if (!v->g_pre.win || !v->g_pre.naf) {
        ecv_free(v);
        return CR_ERR_MEMORY;
    }
    return 0;
}

void ecv_free_key(ec_verifier_t *v)
{
    free(v->q_pre.win);
    free(v->q_pre.naf);
    v->q_pre.win = NULL;
    v->q_pre.naf = NULL;
    v->key_ready = 0;
}

void ecv_free(ec_verifier_t *v)
{
    ecv_free_key(v);
    free(v->g_pre.win);
    free(v->g_pre.naf);
    v->g_pre.win = NULL;
    v->g_pre.naf = NULL;
}

int ecv_setup_curve(ec_verifier_t *v, const ec_curve_view_t *c)
{
    ecp_init_curve(&v->curve, c->p, c->a, c->b, c->n);
    gfp_init(&v->order, c->q, c->n, 0);
    v->n = c->n;
    int rc = ecp_calc_win_precomp(&v->curve, c->x, c->y, ECP_WINDOW, v->g_pre.win);
    if (rc)
        ecv_free_key(v);
    return rc;
}

int ec_check_point(const ecp_ctx_t *curve, const uword_t *X, const uword_t *Y, const ec_point_errors_t *errs)
{
    int n = curve->field.n;
    if (int_compare(X, curve->field.p, n) >= 0)
        return errs->x_range;
    if (int_is_zero(Y, n) || int_compare(Y, curve->field.p, n) >= 0)
        return errs->y_range;
    if (!ecp_is_on_curve(curve, X, Y))
        return errs->off_curve;
    return 0;
}

int ec_check_record_point(const ec_curve_view_t *c, const uword_t *X, const uword_t *Y, const ec_point_errors_t *errs)
{
    ecp_ctx_t *curve = malloc(sizeof(*curve));
    if (!curve)
        return CR_ERR_MEMORY;
    ecp_init_curve(curve, c->p, c->a, c->b, c->n);
    int rc = ec_check_point(curve, X, Y, errs);
    free(curve);
    return rc;
}

int ecv_set_key(ec_verifier_t *v, const uword_t *X, const uword_t *Y, const ec_point_errors_t *errs)
{
    int rc = ec_check_point(&v->curve, X, Y, errs);
    if (rc) {
        ecv_free_key(v);
        return rc;
    }
    if (!v->q_pre.win)
        v->q_pre.win = malloc(ECP_TABLE_WORDS(ECP_WIN_ENTRIES, ECP_SLOT_WORDS) * sizeof(uword_t));
    if (!v->q_pre.naf)
        v->q_pre.naf = malloc(ECP_NAF_DIGITS(ECP_SLOT_WORDS) * sizeof(int32_t));
    if (!v->q_pre.win || !v->q_pre.naf) {
        ecv_free_key(v);
        return CR_ERR_MEMORY;
    }
    rc = ecp_calc_win_precomp(&v->curve, X, Y, ECP_WINDOW, v->q_pre.win);
    if (rc) {
        ecv_free_key(v);
        return rc;
    }
    v->key_ready = 1;
    return 0;
}

/* A record's comb for the point whose window table is given: entry 1 must be that point. */
static int ecv_attach_one(const ec_opt_data *opt, uint64_t tag, const ecp_precomp_t *win, int n, ecp_precomp_t *out)
{
    *out = *win;
    if (!opt)
        return 0;
    if (opt->tag != tag || (opt->h != 0 && opt->n != n))
        return CR_ERR_BAD_OBJECT;
    if (opt->h == 0)
        return 0;
    if (!int_equals(opt->table + 2 * n, win->win, 2 * n))
        return CR_ERR_PUBKEY_MISMATCH;
    out->comb = opt->table;
    out->h = opt->h;
    out->d = ecp_comb_spacing(n, opt->h);
    return 0;
}

int ecv_attach(const ec_verifier_t *v, const ec_opt_data *opt_g, const ec_opt_data *opt_q, uint64_t tag,
               ecp_precomp_t *pg, ecp_precomp_t *pq)
{
    int rc = ecv_attach_one(opt_g, tag, &v->g_pre, v->n, pg);
    if (rc == 0)
        rc = ecv_attach_one(opt_q, tag, &v->q_pre, v->n, pq);
    return rc;
}

int ec_scalar_in_range(const uword_t *k, const uword_t *q, int n)
{
    return !int_is_zero(k, n) && int_compare(k, q, n) < 0;
}

int ec_public_from_private(const ec_curve_view_t *c, const uword_t *d, uword_t *X, uword_t *Y)
{
    if (!ec_scalar_in_range(d, c->q, c->n))
        return CR_ERR_PRIVKEY_RANGE;
    ecp_ctx_t *curve = malloc(sizeof(*curve));
    if (!curve)
        return CR_ERR_MEMORY;
    ecp_init_curve(curve, c->p, c->a, c->b, c->n);
    ecpoint_t G, R;
    memset(&G, 0, sizeof(G));
    memcpy(G.X, c->x, (size_t)c->n * sizeof(uword_t));
    memcpy(G.Y, c->y, (size_t)c->n * sizeof(uword_t));
    ecp_multiply(curve, &G, d, &R);
    memcpy(X, R.X, (size_t)c->n * sizeof(uword_t));
    memcpy(Y, R.Y, (size_t)c->n * sizeof(uword_t));
    secure_set(&R, 0, sizeof(R));
    free(curve);
    return 0;
}

int ec_opt_data_make(ec_opt_data **out, uint64_t tag, const ec_curve_view_t *c, const uword_t *x, const uword_t *y,
                     int count)
{
    int n = c->n, h = count > 0 ? count + 1 : 0;
    size_t words = h ? ECP_TABLE_WORDS((size_t)1 << h, n) : 0;
    ec_opt_data *rec = calloc(1, sizeof(*rec) + words * sizeof(uword_t));
    *out = NULL;
    if (!rec)
        return CR_ERR_MEMORY;
    rec->tag = tag;
    rec->h = h;
    rec->n = n;
    if (h) {
        ecp_ctx_t *curve = malloc(sizeof(*curve));
        int rc = curve ? 0 : CR_ERR_MEMORY;
        if (curve) {
            ecp_init_curve(curve, c->p, c->a, c->b, n);
            rc = ecp_calc_comb_precomp(curve, x, y, h, rec->table);
            free(curve);
        }
        if (rc) {
            free(rec);
            return rc;
        }
    }
    *out = rec;
    return 0;
}

void ec_opt_data_free(ec_opt_data *record, uint64_t tag)
{
    if (!record || record->tag != tag)
        return;
    size_t words = record->h ? ECP_TABLE_WORDS((size_t)1 << record->h, record->n) : 0;
    secure_set(record, 0, sizeof(*record) + words * sizeof(uword_t));
    free(record);
}
