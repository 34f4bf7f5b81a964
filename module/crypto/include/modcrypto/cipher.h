/* The cipher object: one entry to every block cipher of the library (and RSA decryption) behind
 * a handle, with the per-key usage limits of the GOST ciphers.
 *
 * A GOST 28147-89 or GOST R 34.12-2015 64-bit key may encipher 0x400000 bytes in the modes other
 * than ECB, a GOST R 34.12-2015 128-bit key 0x1900000000 bytes, unless CryptoPro key meshing is on
 * for the key; the count is kept per key in the key list, shared by every object using the key.
 * Every mode keeps its chaining state between calls. */
#ifndef MODCRYPTO_CIPHER_H
#define MODCRYPTO_CIPHER_H

#include "modcrypto/object.h"

#define CIPHER_LIMIT_64 0x400000ULL
#define CIPHER_LIMIT_128 0x1900000000ULL

/* State registered in context class 1. */
typedef struct cipher_state {
    int32_t algorithm;      /* lib algorithm id; 0 before the first successful init */
    int32_t mode;           /* CR_MODE_* */
    int32_t rsa_hash;       /* RSA family hash code for OAEP, else 0 */
    void *encryptor;        /* family context of the encrypting direction (RSA: public key) */
    void *decryptor;        /* decrypting direction (RSA: private key); CTR and OFB share one context */
} cipher_state_t;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API cr_handle_t *cipher_alloc(void);
/* IV rules per algorithm and mode: CR_ERR_PARAM; wrong key type: CR_ERR_KEY_TYPE; exhausted key
 * in a counted mode: CR_ERR_KEY_LIMIT. rsa_hash, modulus and modulus_len serve RSA only. */
MODCRYPTO_API int cipher_init(cr_handle_t *handle, int algorithm, int parameter, int mode, int32_t key_id,
                              const uint8_t *iv, uint32_t iv_len, int rsa_hash, const uint8_t *modulus,
                              uint32_t modulus_len);
/* *out_len is set to len first. A call that reaches a usage limit processes the bytes up to it,
 * sets *out_len to that count and answers CR_ERR_KEY_LIMIT. */
MODCRYPTO_API int cipher_encrypt(cr_handle_t *handle, const uint8_t *in, uint32_t len, uint8_t *out,
                                 uint32_t *out_len);
MODCRYPTO_API int cipher_decrypt(cr_handle_t *handle, const uint8_t *in, uint32_t len, uint8_t *out,
                                 uint32_t *out_len);
MODCRYPTO_API void cipher_free(cr_handle_t *handle);

/* Dispatch to a family context's crypt function; out_len (when given) must equal len, else it is
 * set to len and CR_ERR_BUFFER_SMALL returned. */
MODCRYPTO_API int cipher_crypt(void *context, int algorithm, int mode, const uint8_t *in, uint32_t len,
                               uint8_t *out, uint32_t *out_len);
MODCRYPTO_API cipher_state_t *cipher_int_alloc(void);
/* Frees the family contexts of the state and clears both pointers (the state itself stays). */
MODCRYPTO_API void cipher_int_free(cipher_state_t *state);

/* The branches of cipher_init. */
MODCRYPTO_API int g28147_init(cr_handle_t *handle, int sbox_set, int mode, int32_t key_id, const uint8_t *iv,
                              uint32_t iv_len);
MODCRYPTO_API int g3412_64_init(cr_handle_t *handle, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len);
MODCRYPTO_API int g3412_128_init(cr_handle_t *handle, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len);
MODCRYPTO_API int aes_init(cr_handle_t *handle, int algorithm, int mode, int32_t key_id, const uint8_t *iv,
                           uint32_t iv_len);
MODCRYPTO_API int tdes_init(cr_handle_t *handle, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len);

MODCRYPTO_END_DECLS

#endif
