/* Comparisons, carries, shifts and byte conversion of word arrays (most significant word first). */
#include "int_inline.h"

int int_is_zero(const uword_t *a, int n)
{
    uword_t acc = 0;
    for (int i = 0; i < n; i++)
        acc |= a[i];
    return acc == 0;
}

int int_is_one(const uword_t *a, int n)
{
    if (n < 1 || a[n - 1] != 1)
        return 0;
    return int_is_zero(a, n - 1);
}

int int_equals(const uword_t *a, const uword_t *b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != b[i])
            return 0;
    return 1;
}

int int_compare(const uword_t *a, const uword_t *b, int n)
{
    for (int i = 0; i < n; i++) {
        if (a[i] > b[i])
            return 1;
        if (a[i] < b[i])
            return -1;
    }
    return 0;
}

uword_t int_add(const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    return int_add_words(a, b, n, out);
}

int int_subtract(const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    return int_sub_words(a, b, n, out) ? -1 : 0;
}

int int_word_len(const uword_t *a, int n)
{
    int i = 0;
    while (i < n - 1 && a[i] == 0)
        i++;
    return n - i;
}

int uword_t_bit_len(uword_t w)
{
    if (w == 0)
        return 0;
#if UWORD_BITS == 32
    return 32 - __builtin_clz(w);
#else
    return 64 - __builtin_clzll(w);
#endif
}

int int_bit_len(const uword_t *a, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != 0)
            return (n - 1 - i) * UWORD_BITS + uword_t_bit_len(a[i]);
    return 0;
}

void int_truncate(uword_t *a, int n, int bits)
{
    if (bits >= n * UWORD_BITS)
        return;
    if (bits < 0)
        bits = 0;
    int word = n - 1 - bits / UWORD_BITS;
    for (int i = 0; i < word; i++)
        a[i] = 0;
    int keep = bits % UWORD_BITS;
    a[word] = keep ? a[word] & (((uword_t)1 << keep) - 1) : 0;
}

int int_get_bit(const uword_t *a, int n, int i)
{
    if (i < 0 || i >= n * UWORD_BITS)
        return 0;
    return (int)((a[n - 1 - i / UWORD_BITS] >> (i % UWORD_BITS)) & 1);
}

void int_shift_left(const uword_t *a, int n, int bits, uword_t *out)
{
    int words = bits / UWORD_BITS, s = bits % UWORD_BITS;
    for (int i = 0; i < n; i++) {
        int src = i + words;
        uword_t hi = src < n ? a[src] : 0;
        uword_t lo = src + 1 < n ? a[src + 1] : 0;
        out[i] = s ? (hi << s) | (lo >> (UWORD_BITS - s)) : hi;
    }
}

void int_shift_right(uword_t carry, const uword_t *a, int n, int bits, uword_t *out)
{
    int words = bits / UWORD_BITS, s = bits % UWORD_BITS;
    for (int i = n - 1; i >= 0; i--) {
        int src = i - words;
        uword_t lo = src >= 0 ? a[src] : 0;
        uword_t hi = src - 1 >= 0 ? a[src - 1] : 0;
        out[i] = s ? (lo >> s) | (hi << (UWORD_BITS - s)) : lo;
    }
    if (s && words == 0 && n > 0)
        out[0] |= carry << (UWORD_BITS - s);
}

void int_from_bytes(const uint8_t *in, int len, uword_t *a, int n)
{
    for (int i = 0; i < n; i++)
        a[i] = 0;
    for (int i = 0; i < len && i < n * (int)sizeof(uword_t); i++) {
        int pos = i; /* byte index counted from the least significant end */
        a[n - 1 - pos / (int)sizeof(uword_t)] |= (uword_t)in[len - 1 - i] << (8 * (pos % (int)sizeof(uword_t)));
    }
}

void int_to_bytes(const uword_t *a, int n, uint8_t *out, int len)
{
    for (int i = 0; i < len; i++) {
        int pos = i;
        out[len - 1 - i] = pos < n * (int)sizeof(uword_t)
                               ? (uint8_t)(a[n - 1 - pos / (int)sizeof(uword_t)] >> (8 * (pos % (int)sizeof(uword_t))))
                               : 0;
    }
}
