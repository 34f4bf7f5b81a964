/* Inline bodies of the schoolbook product and the column square, so that callers with a fixed
 * length get unrolled code. */
#ifndef MODCRYPTO_INT_INLINE_H
#define MODCRYPTO_INT_INLINE_H

#include "modcrypto/bigint.h"

static inline void int_mul_words(const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    for (int i = 0; i < 2 * n; i++)
        out[i] = 0;
    for (int i = n - 1; i >= 0; i--) {
        uword_t carry = 0;
        int_dword_t ai = a[i];
        for (int j = n - 1; j >= 0; j--) {
            int_dword_t t = ai * b[j] + out[i + j + 1] + carry;
            out[i + j + 1] = (uword_t)t;
            carry = (uword_t)(t >> UWORD_BITS);
        }
        out[i] = carry;
    }
}

static inline void int_sqr_words(const uword_t *a, int n, uword_t *out)
{
    /* Column sums, least significant column first: column c collects a_i * a_j with
     * (n-1-i) + (n-1-j) = c. Cross products are summed once and doubled; three words carry. */
    uword_t c0 = 0, c1 = 0, c2 = 0; /* running column total: c2:c1:c0 */
    for (int col = 0; col < 2 * n - 1; col++) {
        uword_t x0 = 0, x1 = 0, x2 = 0; /* cross products of this column */
        int lo = col < n ? 0 : col - n + 1;
        for (int i = lo; i < col - i; i++) {
            int_dword_t p = (int_dword_t)a[n - 1 - i] * a[n - 1 - (col - i)];
            int_dword_t s = (int_dword_t)x0 + (uword_t)p;
            x0 = (uword_t)s;
            s = (int_dword_t)x1 + (uword_t)(p >> UWORD_BITS) + (uword_t)(s >> UWORD_BITS);
            x1 = (uword_t)s;
            x2 += (uword_t)(s >> UWORD_BITS);
        }
        x2 = (x2 << 1) | (x1 >> (UWORD_BITS - 1));
        x1 = (x1 << 1) | (x0 >> (UWORD_BITS - 1));
        x0 <<= 1;
        if ((col & 1) == 0) {
            int_dword_t d = (int_dword_t)a[n - 1 - col / 2] * a[n - 1 - col / 2];
            int_dword_t s = (int_dword_t)x0 + (uword_t)d;
            x0 = (uword_t)s;
            s = (int_dword_t)x1 + (uword_t)(d >> UWORD_BITS) + (uword_t)(s >> UWORD_BITS);
            x1 = (uword_t)s;
            x2 += (uword_t)(s >> UWORD_BITS);
        }
        int_dword_t s = (int_dword_t)c0 + x0;
        c0 = (uword_t)s;
        s = (int_dword_t)c1 + x1 + (uword_t)(s >> UWORD_BITS);
        c1 = (uword_t)s;
        c2 = c2 + x2 + (uword_t)(s >> UWORD_BITS);
        out[2 * n - 1 - col] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    out[0] = c0;
}

#endif
