/* Triple DES key schedules and whole-block function. */
#ifndef MODCRYPTO_DES3_CORE_H
#define MODCRYPTO_DES3_CORE_H

#include <stddef.h>
#include <stdint.h>

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

/* 48 rounds of subkeys in the order of use; each subkey as eight 6-bit groups. */
typedef struct tdes_keys {
    uint8_t sk[48][8];
} tdes_keys_t;

/* One DES schedule (16 subkeys) of an 8-byte key; parity bits dropped. */
void des_setkey(const uint8_t key[8], uint8_t sk[16][8]);
void tdes_set3key_enc(tdes_keys_t *keys, const uint8_t key[24]);
void tdes_set3key_dec(tdes_keys_t *keys, const uint8_t key[24]);

/* bm_blocks_fn: whole 8-byte blocks; out may equal in. */
void tdes_crypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks);

#pragma GCC visibility pop

#endif
