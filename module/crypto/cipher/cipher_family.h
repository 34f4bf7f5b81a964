/* The cipher object's bridge to the block-cipher families. */
#ifndef MODCRYPTO_CIPHER_FAMILY_H
#define MODCRYPTO_CIPHER_FAMILY_H

#include "modcrypto/cipher.h"

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

typedef struct cf_setup {
    int algorithm;
    int mode;
    const uint8_t *sbox;     /* GOST 28147-89 S-box set */
    const uint8_t *key;
    uint32_t key_len;
    int meshing;             /* GOST 28147-89 CryptoPro key meshing */
    const uint8_t *iv;
    uint32_t iv_len;
} cf_setup_t;

/* Creates the family contexts of the state (already checked IV); on failure the caller releases
 * what was made with cf_free_contexts. */
int cf_make_contexts(cipher_state_t *st, const cf_setup_t *setup);
/* Releases the contexts of a symmetric algorithm and mode and clears both pointers. */
void cf_free_contexts(cipher_state_t *st, int algorithm, int mode);

#pragma GCC visibility pop

#endif
