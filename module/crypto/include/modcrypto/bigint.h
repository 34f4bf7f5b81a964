/* Fixed-length unsigned integers as arrays of machine words, most significant word first.
 * The same source builds with 64-bit words (the module library) and with 32-bit words (the core
 * library's arithmetic); every limit below is stated in bits and converted to words here. */
#ifndef MODCRYPTO_BIGINT_H
#define MODCRYPTO_BIGINT_H

#include <stdint.h>

#include "modcrypto/bigint_word.h"

MODCRYPTO_BEGIN_DECLS

/* Number of words that hold the given number of bits (bits a multiple of the word size). */
#define INT_WORDS(bits) ((bits) / UWORD_BITS)
/* Longest operand of division and square root: 1024 bits. */
#define INT_MAX_WORDS INT_WORDS(1024)

MODCRYPTO_API int int_is_zero(const uword_t *a, int n);
MODCRYPTO_API int int_is_one(const uword_t *a, int n);
MODCRYPTO_API int int_equals(const uword_t *a, const uword_t *b, int n);
MODCRYPTO_API int int_compare(const uword_t *a, const uword_t *b, int n);
/* out = a + b; returns the carry (0 or 1). out may alias a or b. */
MODCRYPTO_API uword_t int_add(const uword_t *a, const uword_t *b, int n, uword_t *out);
/* out = a - b; returns 0, or -1 when the result borrowed. out may alias a or b. */
MODCRYPTO_API int int_subtract(const uword_t *a, const uword_t *b, int n, uword_t *out);
MODCRYPTO_API int int_word_len(const uword_t *a, int n);
MODCRYPTO_API int uword_t_bit_len(uword_t w);
MODCRYPTO_API int int_bit_len(const uword_t *a, int n);
MODCRYPTO_API void int_truncate(uword_t *a, int n, int bits);
MODCRYPTO_API int int_get_bit(const uword_t *a, int n, int i);
MODCRYPTO_API void int_shift_left(const uword_t *a, int n, int bits, uword_t *out);
/* out = a >> bits; the low bits of carry enter at the top (carry acts as word -1). */
MODCRYPTO_API void int_shift_right(uword_t carry, const uword_t *a, int n, int bits, uword_t *out);
/* out has 2n words and must not alias a or b. */
MODCRYPTO_API void int_multiply(const uword_t *a, const uword_t *b, int n, uword_t *out);
MODCRYPTO_API void int_square(const uword_t *a, int n, uword_t *out);
/* (hi:lo) << s for 0 <= s < 2 * UWORD_BITS, written back into lo and hi. */
MODCRYPTO_API void int_shld(uword_t *lo, uword_t *hi, int s);
/* (hi:lo) / d for d > 0: q[0] low word, q[1] high word of the quotient; q or r may be NULL. */
MODCRYPTO_API void int_divide_uword(uword_t lo, uword_t hi, uword_t d, uword_t *q, uword_t *r);
MODCRYPTO_API int int_divide_int(int a, int b);
/* Long division of the 2n-word a by the n-word b != 0. work holds 2n + 1 words, work2 n words.
 * q (2n words) and r (n words) are optional. */
MODCRYPTO_API void int_divide_core(uword_t *work, uword_t *work2, const uword_t *a, const uword_t *b, int n,
                     uword_t *q, uword_t *r);
/* int_divide_core with stack work areas: n <= INT_MAX_WORDS. */
MODCRYPTO_API void int_divide(const uword_t *a, const uword_t *b, int n, uword_t *q, uword_t *r);
/* r = floor(sqrt(a)) for a >= 2, n <= INT_MAX_WORDS. */
MODCRYPTO_API void int_square_root(const uword_t *a, int n, uword_t *r);
/* Width-w non-adjacent form of k, least significant digit first, into UWORD_BITS * n + 1 digit
 * slots (the last is non-zero only when the top bit of k is set). Returns the number of digits
 * up to the highest non-zero one. */
MODCRYPTO_API int int_get_naf(const uword_t *k, int n, int w, int32_t *digits);
/* A non-secret number with 0 < out < bound from rand(). */
MODCRYPTO_API void int_prand(const uword_t *bound, int n, uword_t *out);

/* Byte string (big-endian, len bytes) to an n-word number and back; the number is taken from or
 * written to the last len bytes, shorter strings are padded with zero words at the top. */
MODCRYPTO_API void int_from_bytes(const uint8_t *in, int len, uword_t *a, int n);
MODCRYPTO_API void int_to_bytes(const uword_t *a, int n, uint8_t *out, int len);

MODCRYPTO_END_DECLS

#endif
