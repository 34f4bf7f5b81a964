/* FIPS 180-4 helper functions and the byte-order helpers of the SHA families. */
#include "sha_common.h"

MODCRYPTO_API uint64_t ch(uint64_t x, uint64_t y, uint64_t z)
{
    return (x & y) ^ (~x & z);
}

MODCRYPTO_API uint64_t maj(uint64_t x, uint64_t y, uint64_t z)
{
    return (x & y) ^ (x & z) ^ (y & z);
}

MODCRYPTO_API uint32_t ch32(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) ^ (~x & z);
}

MODCRYPTO_API uint32_t maj32(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) ^ (x & z) ^ (y & z);
}

MODCRYPTO_API uint32_t parity32(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}

MODCRYPTO_API uint32_t rotl32(uint32_t x, int n)
{
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}
