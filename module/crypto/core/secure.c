/* The non-optimisable fill used for every wipe of secrets. */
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
