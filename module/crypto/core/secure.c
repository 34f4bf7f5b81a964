/* The non-optimisable fill used for every wipe of secrets, and the comparison of secret tags. */
#include "modcrypto/common.h"

#include <string.h>

MODCRYPTO_API void secure_set(void *buffer, int byte, size_t length)
{
    volatile uint8_t *p = (volatile uint8_t *)buffer;
    if (buffer == NULL)
        return;
    while (length--)
        *p++ = (uint8_t)byte;
    /* Keep the stores even when the buffer is freed right after. */
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

int secure_equal(const void *a, const void *b, size_t length)
{
    const volatile uint8_t *x = (const volatile uint8_t *)a;
    const volatile uint8_t *y = (const volatile uint8_t *)b;
    uint8_t diff = 0;
    for (size_t i = 0; i < length; i++)
        diff |= (uint8_t)(x[i] ^ y[i]);
    /* 1 when diff is 0, computed without a branch on the data. */
    return (int)(1u & (((unsigned)diff - 1u) >> 8));
}
