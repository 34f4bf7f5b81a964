/* GOST R 34.12-2015 64-bit block cipher: round keys and whole-block functions on the GOST
 * 28147-89 cycles with the fixed substitution of GOST R 34.12-2015. */
#ifndef MODCRYPTO_MAGMA_CORE_H
#define MODCRYPTO_MAGMA_CORE_H

#include <stddef.h>
#include <stdint.h>

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

/* 32 round keys in the order of the direction. */
void magma_set_keys(void *keys, int decrypt, const uint8_t key[32]);
/* bm_blocks_fn: whole blocks in the standard byte order (the keys carry the direction). */
void magma_crypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks);

#pragma GCC visibility pop

#endif
