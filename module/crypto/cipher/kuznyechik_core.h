/* GOST R 34.12-2015 128-bit block cipher: key schedules and whole-block functions. Internally a
 * block is a little-endian 128-bit value (low word first), the standard's bytes reversed. */
#ifndef MODCRYPTO_KUZNYECHIK_CORE_H
#define MODCRYPTO_KUZNYECHIK_CORE_H

#include <stddef.h>
#include <stdint.h>

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

typedef struct kuz_keys {
    uint64_t k[10][2];
} kuz_keys_t;

void kuz_expand_key(const uint8_t key[32], kuz_keys_t *keys);
/* Decryption form: K1 kept, K2..K10 passed through L^-1. */
void kuz_expand_key_dec(const uint8_t key[32], kuz_keys_t *keys);

/* bm_blocks_fn: whole blocks in the standard byte order; out may equal in. */
void kuz_encrypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks);
void kuz_decrypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks);

#pragma GCC visibility pop

#endif
