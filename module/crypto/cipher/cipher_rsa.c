/* The RSA branch of the cipher object: a public and a private context of the RSA family for a
 * key of the key list, decryption only. */
#include "cipher_rsa.h"

#include "modcrypto/keylist.h"
#include "modcrypto/rsa.h"

/* RSA hash argument (a lib algorithm id) -> the RSA family's hash code for OAEP; -1 refused. */
static int cipher_rsa_hash_code(int mode, int rsa_hash)
{
    switch (rsa_hash) {
    case 0:
        return mode == CR_MODE_RSA_OAEP ? -1 : RSA_HASH_NONE;
    case CR_ALG_SHA1:
        return RSA_HASH_SHA1;
    case CR_ALG_SHA256:
        return RSA_HASH_SHA256;
    case CR_ALG_SHA384:
        return RSA_HASH_SHA384;
    case CR_ALG_SHA512:
        return RSA_HASH_SHA512;
    default:
        return -1;
    }
}

static uint32_t cipher_rsa_exponent(int parameter)
{
    switch (parameter) {
    case CR_PARAM_RSA_E3:
        return 3;
    case CR_PARAM_RSA_E10001:
        return 10001;
    default:
        return 65537;
    }
}

void cipher_rsa_free_contexts(cipher_state_t *st)
{
    _rsa_free(st->encryptor);
    _rsa_free(st->decryptor);
    st->encryptor = NULL;
    st->decryptor = NULL;
}

int rsa_init(cr_handle_t *handle, int algorithm, int exponent_param, int mode, int rsa_hash, int32_t key_id,
             const uint8_t *modulus, uint32_t modulus_len)
{
    uint8_t key[KEY_VALUE_MAX], key_type = 0, attribute = 0;
    int32_t key_len = 0;
    ctx_node_t *node;
    cipher_state_t *st = NULL;
    int rc;
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    rc = obj_get(CR_CLASS_CIPHER, handle, &node);
    if (rc != CR_OK)
        return rc;
    if (algorithm < CR_ALG_RSA1024 || algorithm > CR_ALG_RSA2048)
        return CR_ERR_ALGORITHM;
    int hash = cipher_rsa_hash_code(mode, rsa_hash);
    if (hash < 0)
        return CR_ERR_ALGORITHM;
    if (exponent_param < CR_PARAM_RSA_E3 || exponent_param > CR_PARAM_RSA_E65537)
        return CR_ERR_PARAM;
    rc = klist_get_node(key_id, &key_type, key, sizeof key, &key_len, NULL, 0, NULL, NULL, &attribute, NULL);
    if (rc != CR_OK)
        goto out;
    if (key_type != CR_KEY_RSA_PRIVATE) {
        rc = CR_ERR_KEY_TYPE;
        goto out;
    }
    st = node->state;
    obj_drop_key(node);
    cipher_int_free(st);
    st->algorithm = 0;
    int bits = (algorithm - CR_ALG_RSA1024) * 256 + 1024;
    if (key_len != bits / 8 || modulus == NULL || modulus_len != (uint32_t)key_len || attribute != exponent_param) {
        rc = CR_ERR_KEY_TYPE;
        goto out;
    }
    st->encryptor = _rsa_alloc();
    st->decryptor = _rsa_alloc();
    if (st->encryptor == NULL || st->decryptor == NULL) {
        rc = CR_ERR_MEMORY;
        goto fail;
    }
    uint32_t e = cipher_rsa_exponent(exponent_param);
    if ((rc = _rsa_init(st->encryptor, bits, e, NULL, modulus)) != CR_OK ||
        (rc = _rsa_init(st->decryptor, bits, e, key, modulus)) != CR_OK)
        goto fail;
    /* With another mode the contexts stay in the unusable object until the next init or free. */
    st->algorithm = algorithm;
    if (mode != CR_MODE_RSA_PKCS1 && mode != CR_MODE_RSA_OAEP) {
        st->mode = 0;
        rc = CR_ERR_MODE;
        goto out;
    }
    rc = obj_hold_key(node, key_id);
    if (rc != CR_OK)
        goto fail;
    st->rsa_hash = hash;
    st->mode = mode;
    goto out;
fail:
    cipher_rsa_free_contexts(st);
    st->algorithm = 0;
out:
    secure_set(key, 0, sizeof key);
    return rc;
}

int cipher_rsa_decrypt(cipher_state_t *st, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    uint32_t modulus_len = (uint32_t)get_rsa_bits_num(st->algorithm) / 8;
    size_t size = out_len != NULL ? *out_len : 0;
    int rc;
    if (len != modulus_len)
        return CR_ERR_RSA_INPUT;
    if (st->mode == CR_MODE_RSA_OAEP)
        rc = _rsa_decrypt_oaep(st->decryptor, st->rsa_hash, in, out, &size);
    else if (st->mode == CR_MODE_RSA_PKCS1)
        rc = _rsa_pkcs1_decrypt(st->decryptor, in, out, &size);
    else
        return CR_ERR_MODE;
    if (rc == CR_OK && out_len != NULL)
        *out_len = (uint32_t)size;
    return rc;
}
