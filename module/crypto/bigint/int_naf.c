/* Non-adjacent form of an exponent and non-secret random numbers below a bound. */
#include <stdlib.h>

#include "modcrypto/bigint.h"

int int_get_naf(const uword_t *k, int n, int w, int32_t *digits)
{
    /* k with one extra word on top, for the carry of the increases */
    uword_t e[INT_MAX_WORDS + 2];
    int len = n + 1;
    e[0] = 0;
    for (int i = 0; i < n; i++)
        e[i + 1] = k[i];
    const uword_t mask = ((uword_t)1 << w) - 1;
    const uword_t half = ((uword_t)1 << (w - 1)) - 1;
    int count = 0;
    while (!int_is_zero(e, len)) {
        int32_t digit = 0;
        if (e[len - 1] & 1) {
            uword_t v = e[len - 1] & mask;
            if (v > half) {
                digit = (int32_t)v - (int32_t)((uword_t)1 << w);
                /* k += 2^w - v: the low w bits become zero, the rest grows by one */
                uword_t add[INT_MAX_WORDS + 2] = {0};
                add[len - 1] = ((uword_t)1 << w) - v;
                int_add(e, add, len, e);
            } else {
                digit = (int32_t)v;
                e[len - 1] &= ~mask;
            }
        }
        digits[count++] = digit;
        int_shift_right(0, e, len, 1, e);
    }
    /* the slot above the word length is used only by numbers with their top bit set; clear it
     * too, so that two forms of different lengths can be walked side by side */
    for (int i = count; i <= n * UWORD_BITS; i++)
        digits[i] = 0;
    secure_set(e, 0, sizeof(e)); /* the scalar may be a private key */
    return count;
}

void int_prand(const uword_t *bound, int n, uword_t *out)
{
    int bits = int_bit_len(bound, n);
    do {
        for (int i = 0; i < n; i++) {
            uword_t w = 0;
            for (int piece = 0; piece < UWORD_BITS / 32; piece++) {
                uint32_t first = (uint32_t)rand();
                uint32_t second = (uint32_t)rand();
                w = (w << 16 << 16) | (uword_t)((first << 16) | (second & 0xFFFF));
            }
            out[i] = w;
        }
        int_truncate(out, n, bits);
    } while (int_is_zero(out, n) || int_compare(out, bound, n) >= 0);
}
