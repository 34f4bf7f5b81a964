/* AES key schedules and whole-block functions (FIPS 197, table driven). */
#ifndef MODCRYPTO_AES_CORE_H
#define MODCRYPTO_AES_CORE_H

#include <stddef.h>
#include <stdint.h>

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

typedef struct aes_keys {
    uint32_t rk[60];
    int rounds;
} aes_keys_t;

/* key_len 16, 24 or 32. */
void aes_setkey_enc(aes_keys_t *keys, const uint8_t *key, uint32_t key_len);
/* The equivalent inverse cipher's schedule. */
void aes_setkey_dec(aes_keys_t *keys, const uint8_t *key, uint32_t key_len);

/* bm_blocks_fn: whole blocks; out may equal in. */
void aes_encrypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks);
void aes_decrypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks);

#pragma GCC visibility pop

#endif
