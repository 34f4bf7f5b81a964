/* Helpers shared by the GOST 28147-89 mode contexts (private to this folder). */
#ifndef MODCRYPTO_GOST89_UTIL_H
#define MODCRYPTO_GOST89_UTIL_H

#include "modcrypto/gost28147.h"

#include <string.h>

static inline uint32_t gost89_load32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void gost89_store32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* One 8-byte block through the 32-round cycle; out may equal in. */
static inline void gost89_crypt_block(const uint32_t keys[32], const gost_sbox_tables_t sbox, const uint8_t in[8],
                                      uint8_t out[8])
{
    uint32_t w[2];
    w[0] = gost89_load32(in);
    w[1] = gost89_load32(in + 4);
    base_cycle8(w, w, keys, 128, sbox, NULL);
    gost89_store32(out, w[0]);
    gost89_store32(out + 4, w[1]);
}

/* Input and output ranges that overlap without being the same range. */
static inline int gost89_overlap_partly(const uint8_t *in, const uint8_t *out, uint32_t len)
{
    uintptr_t i = (uintptr_t)in, o = (uintptr_t)out;
    return len > 0 && i != o && i < o + len && o < i + len;
}

/* CryptoPro key meshing (RFC 4357): the new key is the constant C decrypted with the current key;
 * both schedules are rebuilt from it. mac_keys (16 entries, MAC order) may be NULL. */
void gost89_mesh_key(uint32_t enc_keys[32], uint32_t dec_keys[32], uint32_t *mac_keys,
                     const gost_sbox_tables_t sbox);

#endif
