/* GOST 28147-89 key wrap (RFC 4357) of a key of the key list under a key-encryption key used as
 * stored, diversified with the UKM, or derived from it by KDF_TREE. */
#include <string.h>

#include "modcrypto/gost28147.h"
#include "modcrypto/kdf.h"
#include "modcrypto/keylist.h"

/* The 32-byte key-encryption key and its type for a mode. */
static int kw_get_kek(int kek_mode, int sbox_set, int32_t kek_id, const uint8_t ukm[8], uint8_t kek[32],
                      uint8_t *kek_type)
{
    int32_t tmp = 0;
    int rc;
    switch (kek_mode) {
    case KEK_AS_STORED:
        return klist_get_node(kek_id, kek_type, kek, 32, NULL, NULL, 0, NULL, NULL, NULL, NULL);
    case KEK_DIVERSIFIED:
    case KEK_KDF_TREE:
        rc = ka_session_key(kek_id, kek_mode == KEK_DIVERSIFIED ? 8 : 3, sbox_set, ukm, 8, 1, &tmp);
        if (rc != CR_OK)
            return rc;
        rc = klist_get_node(tmp, kek_type, kek, 32, NULL, NULL, 0, NULL, NULL, NULL, NULL);
        int removed = klist_remove_node(tmp);
        return rc != CR_OK ? rc : removed;
    default:
        return CR_ERR_ALGORITHM;
    }
}

static int kw_wrappable(uint8_t key_type)
{
    return key_type == CR_KEY_GOST28147 || key_type == CR_KEY_AES256 || key_type == CR_KEY_GOST3412_64 ||
           key_type == CR_KEY_GOST3412_128 || key_type == CR_KEY_DES3;
}

int key_wrap(int kek_mode, int sbox_set, int32_t kek_id, int32_t key_id, const uint8_t *ukm, uint32_t ukm_len,
             uint8_t *out, uint32_t *out_len)
{
    uint8_t kek[32] = {0}, key[32] = {0}, kek_type = 0, key_type = 0;
    int rc;
    if (ukm == NULL || ukm_len != 8)
        return CR_ERR_PARAM;
    if (*out_len != WRAPPED_KEY_LEN) {
        *out_len = WRAPPED_KEY_LEN;
        return CR_ERR_BUFFER_SMALL;
    }
    if (sbox_set < 1 || sbox_set > 8)
        return CR_ERR_PARAM;
    rc = kw_get_kek(kek_mode, sbox_set, kek_id, ukm, kek, &kek_type);
    if (rc != CR_OK)
        goto out;
    if (kek_type != CR_KEY_GOST28147) {
        rc = CR_ERR_KEY_TYPE;
        goto out;
    }
    /* A triple-DES key is wrapped as its 24 bytes followed by 8 zero bytes. */
    rc = klist_get_node(key_id, &key_type, key, sizeof key, NULL, NULL, 0, NULL, NULL, NULL, NULL);
    if (rc != CR_OK)
        goto out;
    if (!kw_wrappable(key_type)) {
        rc = CR_ERR_KEY_TYPE;
        goto out;
    }
    rc = gost28147_key_wrap(gost_cipher_sboxes[sbox_set], kek, key, ukm, out);
out:
    secure_set(kek, 0, sizeof kek);
    secure_set(key, 0, sizeof key);
    return rc;
}

int key_unwrap(int kek_mode, int sbox_set, int32_t kek_id, const uint8_t *wrapped, uint32_t wrapped_len,
               uint8_t key_type, int32_t *id)
{
    uint8_t kek[32] = {0}, key[32] = {0}, kek_type = 0;
    int rc;
    if (wrapped == NULL || wrapped_len != WRAPPED_KEY_LEN)
        return CR_ERR_PARAM;
    if (sbox_set < 1 || sbox_set > 8)
        return CR_ERR_PARAM;
    rc = kw_get_kek(kek_mode, sbox_set, kek_id, wrapped, kek, &kek_type);
    if (rc != CR_OK)
        goto out;
    if (kek_type != CR_KEY_GOST28147) {
        rc = CR_ERR_KEY_TYPE;
        goto out;
    }
    rc = gost28147_key_unwrap(gost_cipher_sboxes[sbox_set], kek, wrapped, key);
    if (rc == CR_OK)
        rc = klist_add_node(id, key_type, key, sizeof key, NULL, 0, 0, 0);
out:
    secure_set(kek, 0, sizeof kek);
    secure_set(key, 0, sizeof key);
    return rc;
}
