/* The largest cofactor the Hasse bound allows for a curve over GF(p) with a subgroup of order q. */
#ifndef MODCRYPTO_GOST3410_COFACTOR_H
#define MODCRYPTO_GOST3410_COFACTOR_H

#include "modcrypto/bigint.h"

MODCRYPTO_BEGIN_DECLS

/* h = floor((p + 1 + 2 floor(sqrt(p))) / q) for 256-bit p and q (INT_WORDS(256) words each). */
MODCRYPTO_API void gost3410ec_get_cofactor(const uword_t *p, const uword_t *q, uword_t *h);
/* The same for 512-bit p and q. */
MODCRYPTO_API void gost3410ec_2012_get_cofactor(const uword_t *p, const uword_t *q, uword_t *h);
/* The same for n-word p and q. */
MODCRYPTO_API void ec_hasse_cofactor(const uword_t *p, const uword_t *q, int n, uword_t *h);

MODCRYPTO_END_DECLS

#endif
