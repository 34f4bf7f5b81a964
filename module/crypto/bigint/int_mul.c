/* Full products and squares of word arrays (most significant word first). */
#include "int_inline.h"

void int_multiply(const uword_t *a, const uword_t *b, int n, uword_t *out)
{
    int_mul_words(a, b, n, out);
}

void int_square(const uword_t *a, int n, uword_t *out)
{
    int_sqr_words(a, n, out);
}
