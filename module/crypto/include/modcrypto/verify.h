/* The signature-verification object: checks one signature at a time against a public key given
 * with the call (GOST R 34.10-94/2001/2012, ECDSA, RSA PKCS #1 v1.5). */
#ifndef MODCRYPTO_VERIFY_H
#define MODCRYPTO_VERIFY_H

#include "modcrypto/object.h"

MODCRYPTO_BEGIN_DECLS

/* Verification state, registered in context class 4. */
typedef struct eds_state {
    int32_t algorithm;
    const void *params;  /* parameter record; for RSA a heap cell with the public exponent */
    void *precomp;       /* comb record of the generator (elliptic-curve algorithms) */
    void *verifier;      /* verifier of the running call, NULL between calls */
} eds_state;

MODCRYPTO_API cr_handle_t *eds_alloc(void);
MODCRYPTO_API int eds_init(cr_handle_t *handle, int algorithm, int parameter);
MODCRYPTO_API int eds_g3410_init(eds_state *state, int parameter);
MODCRYPTO_API int eds_g3410ec_init(eds_state *state, int parameter);
MODCRYPTO_API int eds_g3410ec_2012_init(eds_state *state, int parameter);
MODCRYPTO_API int eds_ecdsa_init(eds_state *state, int parameter);
MODCRYPTO_API int eds_rsa_init(eds_state *state, int algorithm, int parameter);
/* x: X coordinate, GOST R 34.10-94 public key or RSA modulus; y: Y coordinate or NULL. */
MODCRYPTO_API int eds_verify(cr_handle_t *handle, const uint8_t *x, const uint8_t *y, int x_len, int y_len,
                             const uint8_t *hash, int hash_len, const uint8_t *signature, int signature_len);
MODCRYPTO_API void eds_free(cr_handle_t *handle);
MODCRYPTO_API void eds_int_free(eds_state *state);

MODCRYPTO_END_DECLS

#endif
