/* FIPS 180-4 helper functions and the byte-order helpers of the SHA families. */
#include "sha_common.h"

#include <string.h>

MODCRYPTO_API uint64_t ch(uint64_t x, uint64_t y, uint64_t z)
{
    return sha_ch64(x, y, z);
}

MODCRYPTO_API uint64_t maj(uint64_t x, uint64_t y, uint64_t z)
{
    return sha_maj64(x, y, z);
}

MODCRYPTO_API uint32_t ch32(uint32_t x, uint32_t y, uint32_t z)
{
    return sha_ch32(x, y, z);
}

MODCRYPTO_API uint32_t maj32(uint32_t x, uint32_t y, uint32_t z)
{
    return sha_maj32(x, y, z);
}

MODCRYPTO_API uint32_t parity32(uint32_t x, uint32_t y, uint32_t z)
{
    return sha_parity32(x, y, z);
}

MODCRYPTO_API uint32_t rotl32(uint32_t x, int n)
{
    return sha_rotl32(x, n);
}

void sha_feed(void *chain, uint8_t *buffer, uint8_t *pos, uint32_t block, const uint8_t *data, int32_t len,
              sha_compress_fn compress)
{
    while (len > 0) {
        uint32_t take = block - *pos;
        if (*pos == 0 && (uint32_t)len >= block) {
            compress(chain, data);
            take = block;
        } else {
            if (take > (uint32_t)len)
                take = (uint32_t)len;
            memcpy(buffer + *pos, data, take);
            *pos = (uint8_t)(*pos + take);
            if (*pos == block) {
                compress(chain, buffer);
                *pos = 0;
            }
        }
        data += take;
        len -= (int32_t)take;
    }
}

void sha_finish(void *chain, uint8_t *buffer, uint8_t pos, uint32_t block, uint32_t length_bytes, uint64_t bits,
                sha_compress_fn compress)
{
    memset(buffer + pos, 0, block - pos);
    buffer[pos] = 0x80;
    if (pos >= block - length_bytes) {
        compress(chain, buffer);
        memset(buffer, 0, block);
    }
    sha_store_be64(buffer + block - 8, bits);
    compress(chain, buffer);
}
