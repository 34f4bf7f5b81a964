/* The non-optimisable fill used for every wipe of secrets, and the comparison of secret tags. */
#include "modcrypto/common.h"

#include <string.h>

MODCRYPTO_API void secure_set(void *buffer, int byte, size_t length)
{
    if (buffer == NULL)
        return;
    /* A plain fill at memset's speed (the hash steps wipe their round keys for every block); the
     * barrier tells the compiler that the buffer is read afterwards, so the stores stay even when
     * the buffer is freed or goes out of scope right after. */
    memset(buffer, byte, length);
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
