/* The RSA branch of the cipher object. */
#include "cipher_rsa.h"

#include "modcrypto/keylist.h"

/* RSA hash argument (a lib algorithm id) -> the RSA family's hash code for OAEP; -1 refused. */
static int cipher_rsa_hash_code(int mode, int rsa_hash)
{
    switch (rsa_hash) {
    case 0:
        return mode == CR_MODE_RSA_OAEP ? -1 : 0;
    case CR_ALG_SHA1:
        return 3;
    case CR_ALG_SHA256:
        return 5;
    case CR_ALG_SHA384:
        return 6;
    case CR_ALG_SHA512:
        return 7;
    default:
        return -1;
    }
}

int rsa_init(cr_handle_t *handle, int algorithm, int exponent_param, int mode, int rsa_hash, int32_t key_id,
             const uint8_t *modulus, uint32_t modulus_len)
{
    ctx_node_t *node;
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    int rc = obj_get(CR_CLASS_CIPHER, handle, &node);
    if (rc != CR_OK)
        return rc;
    if (algorithm < CR_ALG_RSA1024 || algorithm > CR_ALG_RSA2048)
        return CR_ERR_ALGORITHM;
    if (cipher_rsa_hash_code(mode, rsa_hash) < 0)
        return CR_ERR_ALGORITHM;
    if (exponent_param < CR_PARAM_RSA_E3 || exponent_param > CR_PARAM_RSA_E65537)
        return CR_ERR_PARAM;
    (void)key_id;
    (void)modulus;
    (void)modulus_len;
    /* The RSA family is not part of this build yet. */
    return CR_ERR_ALGORITHM;
}

int cipher_rsa_decrypt(cipher_state_t *st, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    (void)st;
    (void)in;
    (void)len;
    (void)out;
    (void)out_len;
    return CR_ERR_MODE;
}

void cipher_rsa_free_contexts(cipher_state_t *st)
{
    st->encryptor = NULL;
    st->decryptor = NULL;
}
