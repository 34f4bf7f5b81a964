/* The RSA branch of the cipher object: decryption only (PKCS#1 v1.5 and OAEP). */
#ifndef MODCRYPTO_CIPHER_RSA_H
#define MODCRYPTO_CIPHER_RSA_H

#include "modcrypto/cipher.h"

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API int rsa_init(cr_handle_t *handle, int algorithm, int exponent_param, int mode, int rsa_hash,
                           int32_t key_id, const uint8_t *modulus, uint32_t modulus_len);

MODCRYPTO_END_DECLS

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)
int cipher_rsa_decrypt(cipher_state_t *st, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len);
void cipher_rsa_free_contexts(cipher_state_t *st);
#pragma GCC visibility pop

#endif
