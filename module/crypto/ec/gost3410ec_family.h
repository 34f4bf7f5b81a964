/* The GOST R 34.10-2001 and 2012 families share one implementation that works on a view of the
 * record; each family's exported functions check their record and pass the view on. */
#ifndef MODCRYPTO_GOST3410EC_FAMILY_H
#define MODCRYPTO_GOST3410EC_FAMILY_H

#include "ec_internal.h"

typedef struct gost_family {
    uint32_t ctx_tag;
    uint64_t opt_tag;
    int n;
} gost_family_t;

struct gost3410ec_ctx {
    uint32_t tag;
    ec_verifier_t v;
    uword_t saved[6][GOST3410EC_2012_WORDS]; /* p, a, b, q, x, y of the record last set up */
};

extern const gost_family_t GOST_FAMILY_2001, GOST_FAMILY_2012;

/* 1 for a 512-bit record that holds a 256-bit curve in the low half of each number, marked by the
 * high words 0x8000000000000000, 0, 0, 0 in all six: read at 512 bits its base point is not on the
 * curve computed with, so such a record is refused as invalid rather than used. */
int gost_ec_record_is_narrow(int w, const uword_t *p, const uword_t *a, const uword_t *b, const uword_t *q,
                             const uword_t *x, const uword_t *y);

gost3410ec_ctx *gost_ec_alloc(const gost_family_t *f);
int gost_ec_init_verify(const gost_family_t *f, gost3410ec_ctx *ctx, const ec_curve_view_t *c, const uint8_t *X,
                        const uint8_t *Y);
int gost_ec_opt_verify(const gost_family_t *f, gost3410ec_ctx *ctx, const ec_opt_data *opt_g, const ec_opt_data *opt_q,
                       const uint8_t *hash, const uint8_t *signature);
void gost_ec_clear(const gost_family_t *f, gost3410ec_ctx *ctx);
void gost_ec_free(const gost_family_t *f, gost3410ec_ctx *ctx);
int gost_ec_public_by_private(const ec_curve_view_t *c, const uint8_t *d, uint8_t *X, uint8_t *Y);
int gost_ec_compress(const ec_curve_view_t *c, const uint8_t *X, const uint8_t *Y, uint8_t *out);
int gost_ec_decompress(const ec_curve_view_t *c, const uint8_t *in, uint8_t *X, uint8_t *Y);
int gost_ec_dh_core(const gost_family_t *f, const ec_curve_view_t *c, const ec_opt_data *opt, const uint8_t *d,
                    const uint8_t *X, const uint8_t *Y, uint8_t *out);
int gost_ec_dh_x(const gost_family_t *f, const ec_curve_view_t *c, const ec_opt_data *opt, const uint8_t *d,
                 const uint8_t *X, const uint8_t *Y, uint8_t *out);
int gost_ec_publickey_opt(const gost_family_t *f, ec_opt_data **out, const ec_curve_view_t *c, const uint8_t *X,
                          const uint8_t *Y, int count);

#endif
