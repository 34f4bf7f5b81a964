/* Shared machinery of the GOST R 34.10 and ECDSA elliptic-curve families: a view of a parameter
 * record, the verifier core with the tables of G and of the public key, comb records and the
 * checks of a public point. */
#ifndef MODCRYPTO_EC_INTERNAL_H
#define MODCRYPTO_EC_INTERNAL_H

#include "modcrypto/gost3410.h"

typedef struct ec_curve_view {
    int n;
    const uword_t *p, *a, *b, *q, *x, *y;
} ec_curve_view_t;

typedef struct ec_verifier {
    ecp_ctx_t curve;
    gfp_ctx_t order;   /* q, plain representation */
    ecp_precomp_t g_pre;
    ecp_precomp_t q_pre;
    int32_t key_ready;
    int32_t n;
} ec_verifier_t;

/* Error codes for the three ways a public point can be wrong. */
typedef struct ec_point_errors {
    int x_range, y_range, off_curve;
} ec_point_errors_t;

int ecv_alloc(ec_verifier_t *v, int n);
void ecv_free_key(ec_verifier_t *v);
void ecv_free(ec_verifier_t *v);
/* Curve, order and the window table of G: 0 or an error (the key tables are freed then). */
int ecv_setup_curve(ec_verifier_t *v, const ec_curve_view_t *c);
/* Checks (X, Y) (plain words) and builds its table: 0 or an error. */
int ecv_set_key(ec_verifier_t *v, const uword_t *X, const uword_t *Y, const ec_point_errors_t *errs);
/* The precomputations of G and Q for one call, with the combs of the records attached. */
int ecv_attach(const ec_verifier_t *v, const ec_opt_data *opt_g, const ec_opt_data *opt_q, uint64_t tag,
               ecp_precomp_t *pg, ecp_precomp_t *pq);

/* X < p, 0 < Y < p and the curve equation, plain words. */
int ec_check_point(const ecp_ctx_t *curve, const uword_t *X, const uword_t *Y, const ec_point_errors_t *errs);
/* The same checks on the curve of a parameter record, for callers without a verifier. */
int ec_check_record_point(const ec_curve_view_t *c, const uword_t *X, const uword_t *Y, const ec_point_errors_t *errs);
/* 1 <= k < q */
int ec_scalar_in_range(const uword_t *k, const uword_t *q, int n);
/* Q = d G on the record's curve; d checked against q. */
int ec_public_from_private(const ec_curve_view_t *c, const uword_t *d, uword_t *X, uword_t *Y);
/* Comb record with count + 1 teeth of the plain point (x, y). */
int ec_opt_data_make(ec_opt_data **out, uint64_t tag, const ec_curve_view_t *c, const uword_t *x, const uword_t *y,
                     int count);
void ec_opt_data_free(ec_opt_data *record, uint64_t tag);

#endif
