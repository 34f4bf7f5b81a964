/* The cipher object: handle, initialisation per algorithm, encryption and decryption with the
 * per-key usage limits of the GOST ciphers. */
#include <stdlib.h>
#include <string.h>

#include "cipher_family.h"
#include "cipher_rsa.h"
#include "modcrypto/cipher.h"
#include "modcrypto/gost28147.h"
#include "modcrypto/keylist.h"

/* What an algorithm needs of its key. */
typedef struct cipher_rule {
    uint8_t key_type;
    uint32_t key_read;       /* bytes of the key value used */
    uint64_t limit;          /* bytes a key may process in modes other than ECB; 0: no limit */
} cipher_rule_t;

cr_handle_t *cipher_alloc(void)
{
    return obj_alloc(CR_CLASS_CIPHER, sizeof(cipher_state_t), NULL);
}

cipher_state_t *cipher_int_alloc(void)
{
    return calloc(1, sizeof(cipher_state_t));
}

void cipher_int_free(cipher_state_t *state)
{
    if (state == NULL)
        return;
    if (state->algorithm >= CR_ALG_RSA1024 && state->algorithm <= CR_ALG_RSA2048)
        cipher_rsa_free_contexts(state);
    else
        cf_free_contexts(state, state->algorithm, state->mode);
}

/* The usage limit of an algorithm in a mode, 0 when its bytes are not counted. */
static uint64_t cipher_limit(int algorithm, int mode)
{
    if (mode == CR_MODE_ECB)
        return 0;
    if (algorithm == CR_ALG_GOST28147 || algorithm == CR_ALG_GOST3412_64)
        return CIPHER_LIMIT_64;
    if (algorithm == CR_ALG_GOST3412_128)
        return CIPHER_LIMIT_128;
    return 0;
}

/* IV rules: CR_ERR_PARAM for a missing or wrongly sized IV, CR_ERR_MODE for an unknown mode. */
static int cipher_check_iv(int algorithm, int mode, const uint8_t *iv, uint32_t len)
{
    uint32_t block;
    if (mode == CR_MODE_ECB)
        return CR_OK;
    if (algorithm == CR_ALG_GOST28147 && mode != CR_MODE_CTR && mode != CR_MODE_CFB)
        return CR_ERR_MODE;
    if (mode < CR_MODE_ECB || mode > CR_MODE_OFB)
        return CR_ERR_MODE;
    if (iv == NULL)
        return CR_ERR_PARAM;
    switch (algorithm) {
    case CR_ALG_GOST28147:
        return len == 8 ? CR_OK : CR_ERR_PARAM;
    case CR_ALG_GOST3412_64:
    case CR_ALG_GOST3412_128:
        block = algorithm == CR_ALG_GOST3412_64 ? 8 : 16;
        if (mode == CR_MODE_CTR)
            return len == block / 2 ? CR_OK : CR_ERR_PARAM;
        if (mode == CR_MODE_CFB)
            return len >= block ? CR_OK : CR_ERR_PARAM;
        return (len > 0 && len % block == 0) ? CR_OK : CR_ERR_PARAM;
    case CR_ALG_DES3:
        return len == 8 ? CR_OK : CR_ERR_PARAM;
    default: /* AES */
        return len == 16 ? CR_OK : CR_ERR_PARAM;
    }
}

/* The shared steps of the symmetric init functions, after their own argument checks. */
static int cipher_symmetric_init(cr_handle_t *handle, int algorithm, const cipher_rule_t *rule, int mode,
                                 int32_t key_id, const uint8_t *iv, uint32_t iv_len, const uint8_t *sbox)
{
    uint8_t key[32] = {0}, key_type = 0, meshing = 0;
    int32_t key_len = 0;
    uint64_t processed = 0;
    ctx_node_t *node = NULL;
    cipher_state_t *st;
    int rc;

    /* An unknown key leaves the type at 0, which no rule accepts. */
    klist_get_node(key_id, &key_type, key, (int32_t)rule->key_read, &key_len, NULL, 0, NULL, &processed, NULL,
                   &meshing);
    if (key_type != rule->key_type ||
        (algorithm >= CR_ALG_AES128 && algorithm <= CR_ALG_AES256 && (uint32_t)key_len != rule->key_read)) {
        rc = CR_ERR_KEY_TYPE;
        goto out;
    }
    rc = obj_get(CR_CLASS_CIPHER, handle, &node);
    if (rc != CR_OK)
        goto out;
    st = node->state;
    obj_drop_key(node);
    cipher_int_free(st);
    st->algorithm = 0; /* unusable until this init succeeds */

    uint64_t limit = cipher_limit(algorithm, mode);
    if (limit != 0 && processed >= limit) {
        rc = CR_ERR_KEY_LIMIT;
        goto out;
    }
    rc = cipher_check_iv(algorithm, mode, iv, iv_len);
    if (rc != CR_OK)
        goto out;
    cf_setup_t setup = {algorithm, mode, sbox, key, rule->key_read, meshing, iv, iv_len};
    rc = cf_make_contexts(st, &setup);
    if (rc != CR_OK) {
        cf_free_contexts(st, algorithm, mode);
        goto out;
    }
    st->mode = mode;
    rc = obj_hold_key(node, key_id);
    if (rc != CR_OK) {
        cf_free_contexts(st, algorithm, mode);
        goto out;
    }
    st->algorithm = algorithm;
out:
    secure_set(key, 0, sizeof key);
    return rc;
}

int g28147_init(cr_handle_t *handle, int sbox_set, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len)
{
    static const cipher_rule_t rule = {CR_KEY_GOST28147, 32, CIPHER_LIMIT_64};
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    if (sbox_set < 1 || sbox_set > 8)
        return CR_ERR_PARAM;
    return cipher_symmetric_init(handle, CR_ALG_GOST28147, &rule, mode, key_id, iv, iv_len,
                                 gost_cipher_sboxes[sbox_set]);
}

int g3412_64_init(cr_handle_t *handle, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len)
{
    static const cipher_rule_t rule = {CR_KEY_GOST3412_64, 32, CIPHER_LIMIT_64};
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    return cipher_symmetric_init(handle, CR_ALG_GOST3412_64, &rule, mode, key_id, iv, iv_len, NULL);
}

int g3412_128_init(cr_handle_t *handle, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len)
{
    static const cipher_rule_t rule = {CR_KEY_GOST3412_128, 32, CIPHER_LIMIT_128};
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    return cipher_symmetric_init(handle, CR_ALG_GOST3412_128, &rule, mode, key_id, iv, iv_len, NULL);
}

int aes_init(cr_handle_t *handle, int algorithm, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len)
{
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    if (algorithm < CR_ALG_AES128 || algorithm > CR_ALG_AES256)
        return CR_ERR_PARAM;
    int index = algorithm - CR_ALG_AES128;
    cipher_rule_t rule = {(uint8_t)(CR_KEY_AES128 + index), (uint32_t)(16 + 8 * index), 0};
    return cipher_symmetric_init(handle, algorithm, &rule, mode, key_id, iv, iv_len, NULL);
}

int tdes_init(cr_handle_t *handle, int mode, int32_t key_id, const uint8_t *iv, uint32_t iv_len)
{
    static const cipher_rule_t rule = {CR_KEY_DES3, 24, 0};
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    return cipher_symmetric_init(handle, CR_ALG_DES3, &rule, mode, key_id, iv, iv_len, NULL);
}

int cipher_init(cr_handle_t *handle, int algorithm, int parameter, int mode, int32_t key_id, const uint8_t *iv,
                uint32_t iv_len, int rsa_hash, const uint8_t *modulus, uint32_t modulus_len)
{
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    switch (algorithm) {
    case CR_ALG_GOST28147:
        return g28147_init(handle, parameter, mode, key_id, iv, iv_len);
    case CR_ALG_GOST3412_64:
        return g3412_64_init(handle, mode, key_id, iv, iv_len);
    case CR_ALG_GOST3412_128:
        return g3412_128_init(handle, mode, key_id, iv, iv_len);
    case CR_ALG_AES128:
    case CR_ALG_AES192:
    case CR_ALG_AES256:
        return aes_init(handle, algorithm, mode, key_id, iv, iv_len);
    case CR_ALG_DES3:
        return tdes_init(handle, mode, key_id, iv, iv_len);
    case CR_ALG_RSA1024:
    case CR_ALG_RSA1280:
    case CR_ALG_RSA1536:
    case CR_ALG_RSA1792:
    case CR_ALG_RSA2048:
        return rsa_init(handle, algorithm, parameter, mode, rsa_hash, key_id, modulus, modulus_len);
    default:
        return CR_ERR_ALGORITHM;
    }
}

/* Counts the bytes of a counted mode against the key's limit: CR_ERR_KEY_LIMIT when the key is
 * used up; otherwise *len may be cut to what the key has left (*cut set) and the count updated.
 * Under key meshing there is no limit and the count restarts. */
static int cipher_count(const ctx_node_t *node, const cipher_state_t *st, uint32_t *len, int *cut)
{
    uint64_t limit = cipher_limit(st->algorithm, st->mode);
    *cut = 0;
    if (limit == 0)
        return CR_OK;
    return klist_count_bytes(node->key_id, limit, 0, len, cut);
}

static int cipher_run(cr_handle_t *handle, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len,
                      int decrypt)
{
    ctx_node_t *node;
    int cut = 0;
    if (out_len != NULL)
        *out_len = len;
    int rc = obj_get(CR_CLASS_CIPHER, handle, &node);
    if (rc != CR_OK)
        return rc;
    cipher_state_t *st = node->state;
    if (st->algorithm >= CR_ALG_RSA1024 && st->algorithm <= CR_ALG_RSA2048)
        return decrypt ? cipher_rsa_decrypt(st, in, len, out, out_len) : CR_ERR_MODE;
    rc = cipher_count(node, st, &len, &cut);
    if (rc != CR_OK)
        return rc;
    if (cut && out_len != NULL && *out_len > len)
        *out_len = len;
    rc = cipher_crypt(decrypt ? st->decryptor : st->encryptor, st->algorithm, st->mode, in, len, out, NULL);
    if (rc != CR_OK)
        return rc;
    return cut ? CR_ERR_KEY_LIMIT : CR_OK;
}

int cipher_encrypt(cr_handle_t *handle, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    return cipher_run(handle, in, len, out, out_len, 0);
}

int cipher_decrypt(cr_handle_t *handle, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    return cipher_run(handle, in, len, out, out_len, 1);
}

void cipher_free(cr_handle_t *handle)
{
    void *state = NULL;
    if (obj_release(CR_CLASS_CIPHER, handle, &state) != CR_OK)
        return;
    cipher_int_free(state);
    free(state);
}
