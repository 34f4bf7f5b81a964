/* Inline bodies of the schoolbook product and the column square, so that callers with a fixed
 * length get unrolled code. */
#ifndef MODCRYPTO_INT_INLINE_H
#define MODCRYPTO_INT_INLINE_H

#include "modcrypto/bigint.h"

__attribute__((always_inline)) static inline void int_mul_words(const uword_t *a, const uword_t *b, int n, uword_t *out)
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

__attribute__((always_inline)) static inline void int_sqr_words(const uword_t *a, int n, uword_t *out)
{
    /* the cross products a_i a_j (i < j) summed once, the sum doubled, then the diagonal squares
     * added; t is least significant word first */
    uword_t t[2 * INT_MAX_WORDS];
    for (int i = 0; i < 2 * n; i++)
        t[i] = 0;
    for (int i = 0; i < n; i++) {
        int_dword_t ai = a[n - 1 - i];
        uword_t carry = 0;
        for (int j = i + 1; j < n; j++) {
            int_dword_t s = ai * a[n - 1 - j] + t[i + j] + carry;
            t[i + j] = (uword_t)s;
            carry = (uword_t)(s >> UWORD_BITS);
        }
        t[i + n] = carry;
    }
    uword_t top = 0;
    for (int i = 0; i < 2 * n; i++) {
        uword_t w = t[i];
        t[i] = (w << 1) | top;
        top = w >> (UWORD_BITS - 1);
    }
    uword_t carry = 0;
    for (int i = 0; i < n; i++) {
        int_dword_t d = (int_dword_t)a[n - 1 - i] * a[n - 1 - i];
        int_dword_t s = (int_dword_t)t[2 * i] + (uword_t)d + carry;
        t[2 * i] = (uword_t)s;
        s = (int_dword_t)t[2 * i + 1] + (uword_t)(d >> UWORD_BITS) + (uword_t)(s >> UWORD_BITS);
        t[2 * i + 1] = (uword_t)s;
        carry = (uword_t)(s >> UWORD_BITS);
    }
    for (int i = 0; i < 2 * n; i++)
        out[2 * n - 1 - i] = t[i];
}

/* out = a + b over n words; the carry. */
static inline uword_t int_add_words(const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    uword_t carry = 0;
    for (int i = n - 1; i >= 0; i--) {
        int_dword_t s = (int_dword_t)a[i] + b[i] + carry;
        out[i] = (uword_t)s;
        carry = (uword_t)(s >> UWORD_BITS);
    }
    return carry;
}

/* out = a - b over n words; the borrow (0 or 1). */
static inline uword_t int_sub_words(const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    uword_t borrow = 0;
    for (int i = n - 1; i >= 0; i--) {
        int_dword_t d = (int_dword_t)a[i] - b[i] - borrow;
        out[i] = (uword_t)d;
        borrow = (uword_t)(d >> UWORD_BITS) & 1;
    }
    return borrow;
}

/* a >= b over n words */
static inline int int_ge_words(const uword_t *a, const uword_t *b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != b[i])
            return a[i] > b[i];
    return 1;
}

#endif
