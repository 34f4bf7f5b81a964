/* Byte-order and round helpers of the SHA families (private to this folder). */
#ifndef MODCRYPTO_SHA_COMMON_H
#define MODCRYPTO_SHA_COMMON_H

#include "modcrypto/sha.h"

static inline uint32_t sha_load_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static inline void sha_store_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline uint64_t sha_load_be64(const uint8_t *p)
{
    return (uint64_t)sha_load_be32(p) << 32 | sha_load_be32(p + 4);
}

static inline void sha_store_be64(uint8_t *p, uint64_t v)
{
    sha_store_be32(p, (uint32_t)(v >> 32));
    sha_store_be32(p + 4, (uint32_t)v);
}

static inline uint32_t sha_rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

static inline uint64_t sha_rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

/* The round functions, inline for the compression loops; the exported ch, maj, ch32, maj32,
 * parity32 and rotl32 wrap them. */
static inline uint64_t sha_ch64(uint64_t x, uint64_t y, uint64_t z)
{
    return (x & y) ^ (~x & z);
}

static inline uint64_t sha_maj64(uint64_t x, uint64_t y, uint64_t z)
{
    return (x & y) ^ (x & z) ^ (y & z);
}

static inline uint32_t sha_ch32(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) ^ (~x & z);
}

static inline uint32_t sha_maj32(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) ^ (x & z) ^ (y & z);
}

static inline uint32_t sha_parity32(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}

static inline uint32_t sha_rotl32(uint32_t x, int n)
{
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

/* The compression function of a family over its chaining value. */
typedef void (*sha_compress_fn)(void *chain, const uint8_t *block);

/* Buffers input of a family with block-byte blocks, compressing every full block (whole blocks
 * straight from the input when the buffer is empty). */
void sha_feed(void *chain, uint8_t *buffer, uint8_t *pos, uint32_t block, const uint8_t *data, int32_t len,
              sha_compress_fn compress);

/* Pads the buffered tail with 0x80, zeros and the big-endian bit count in the last 8 bytes of a
 * length field of length_bytes (8 or 16, the rest zero), compressing one or two blocks. */
void sha_finish(void *chain, uint8_t *buffer, uint8_t pos, uint32_t block, uint32_t length_bytes, uint64_t bits,
                sha_compress_fn compress);

#endif
