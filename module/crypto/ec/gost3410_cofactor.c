/* The Hasse-bound cofactor of a curve: floor((p + 1 + 2 floor(sqrt(p))) / q). */
#include <string.h>

#include "modcrypto/gost3410_cofactor.h"

void ec_hasse_cofactor(const uword_t *p, const uword_t *q, int n, uword_t *h)
{
    /* t = p + 1 + 2 s kept with one more word on top, divided as an (n + 1)-word number */
    const int m = n + 1;
    uword_t s[INT_MAX_WORDS + 1] = {0}, t[INT_MAX_WORDS + 1] = {0}, one[INT_MAX_WORDS + 1] = {0};
    uword_t wide[2 * (INT_MAX_WORDS + 1)] = {0}, qq[INT_MAX_WORDS + 1] = {0}, quot[2 * (INT_MAX_WORDS + 1)];
    int_square_root(p, n, s + 1);
    memcpy(t + 1, p, (size_t)n * sizeof(uword_t));
    one[m - 1] = 1;
    int_add(t, one, m, t);
    int_add(t, s, m, t);
    int_add(t, s, m, t);
    memcpy(wide + m, t, (size_t)m * sizeof(uword_t));
    memcpy(qq + 1, q, (size_t)n * sizeof(uword_t));
    int_divide(wide, qq, m, quot, NULL);
    memcpy(h, quot + 2 * m - n, (size_t)n * sizeof(uword_t));
}

void gost3410ec_get_cofactor(const uword_t *p, const uword_t *q, uword_t *h)
{
    ec_hasse_cofactor(p, q, INT_WORDS(256), h);
}

void gost3410ec_2012_get_cofactor(const uword_t *p, const uword_t *q, uword_t *h)
{
    ec_hasse_cofactor(p, q, INT_WORDS(512), h);
}
