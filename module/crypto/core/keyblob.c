/* Password-protected export and import of key-list entries:
 * IV (8) || salt (32) || CTR-encrypted record (5 + n) || MAC of the plain record (4). */
#define _DEFAULT_SOURCE /* getentropy */
#include "modcrypto/gost28147.h"
#include "modcrypto/gost3411.h"
#include "modcrypto/keylist.h"

#include <string.h>
#include <unistd.h>

#define BLOB_RECORD_HEAD 5
#define BLOB_RECORD_MAX (BLOB_RECORD_HEAD + KEY_VALUE_MAX)
#define BLOB_HEAD (KEY_BLOB_IV_LEN + KEY_BLOB_SALT_LEN)
#define BLOB_SBOX SBOXS_DEFAULT_3

/* H(32 bytes of id ‖ salt ‖ password repeated to a multiple of 32 bytes). */
static int blob_derive(gost3411_ctx *hash, uint8_t id, const uint8_t *password, int32_t password_len,
                       const uint8_t salt[32], uint8_t out[32])
{
    static const uint8_t zero_start[32] = {0};
    uint8_t diversifier[32];
    int32_t p_len = password_len > 0 ? (password_len + 31) / 32 * 32 : 0;
    int32_t done;
    int rc = gost3411_init(hash, BLOB_SBOX, zero_start);
    memset(diversifier, id, sizeof diversifier);
    if (rc == CR_OK)
        rc = gost3411_update(hash, diversifier, sizeof diversifier);
    if (rc == CR_OK)
        rc = gost3411_update(hash, salt, 32);
    for (done = 0; rc == CR_OK && done < p_len; done += password_len) {
        int32_t take = p_len - done < password_len ? p_len - done : password_len;
        rc = gost3411_update(hash, password, (uint32_t)take);
    }
    if (rc == CR_OK)
        rc = gost3411_dofinal(hash, out);
    return rc;
}

MODCRYPTO_API int secret_generate_keys(const uint8_t *password, int32_t password_len, const uint8_t salt[32],
                                       uint8_t cipher_key[32], uint8_t mac_key[32])
{
    gost3411_ctx *hash = gost3411_alloc();
    int rc;
    if (hash == NULL)
        return CR_ERR_MEMORY;
    rc = blob_derive(hash, 0x01, password, password_len, salt, cipher_key);
    if (rc == CR_OK)
        rc = blob_derive(hash, 0x03, password, password_len, salt, mac_key);
    gost3411_free(hash);
    return rc;
}

/* Derives both keys from the password and salt and starts counter mode and the MAC. */
static int blob_start(gost28147_ctr_ctx *ctr, gost28147_mac_ctx *mac, const uint8_t *password,
                      int32_t password_len, const uint8_t iv[8], const uint8_t salt[32])
{
    uint8_t cipher_key[32], mac_key[32];
    int rc = secret_generate_keys(password, password_len, salt, cipher_key, mac_key);
    if (rc == CR_OK)
        rc = gost28147_ctr_init(ctr, BLOB_SBOX, iv, cipher_key, 0);
    if (rc == CR_OK)
        rc = gost28147_mac_init(mac, BLOB_SBOX, mac_key, 0);
    secure_set(cipher_key, 0, sizeof cipher_key);
    secure_set(mac_key, 0, sizeof mac_key);
    return rc;
}

static int blob_contexts(gost28147_ctr_ctx **ctr, gost28147_mac_ctx **mac)
{
    *ctr = gost28147_ctr_alloc();
    *mac = gost28147_mac_alloc();
    if (*ctr == NULL || *mac == NULL) {
        gost28147_ctr_free(*ctr);
        gost28147_mac_free(*mac);
        return CR_ERR_MEMORY;
    }
    return CR_OK;
}

MODCRYPTO_API int export_secret(int32_t id, const uint8_t *password, int32_t password_len, uint8_t *blob,
                                int32_t *blob_len)
{
    gost28147_ctr_ctx *ctr;
    gost28147_mac_ctx *mac;
    uint8_t record[BLOB_RECORD_MAX];
    uint8_t key_type = 0, attribute = 0;
    uint64_t processed = 0;
    int32_t n = 0;
    int rc = blob_contexts(&ctr, &mac);
    if (rc != CR_OK)
        return rc;
    rc = klist_get_node(id, &key_type, record + BLOB_RECORD_HEAD, KEY_VALUE_MAX, &n, NULL, 0, NULL,
                        &processed, &attribute, NULL);
    if (rc != CR_OK)
        goto cleanup;
    if (blob == NULL) {
        *blob_len = n + KEY_BLOB_OVERHEAD;
        goto cleanup;
    }
    if (*blob_len < n + KEY_BLOB_OVERHEAD) {
        rc = CR_ERR_BUFFER_SMALL;
        goto cleanup;
    }
    record[0] = key_type;
    record[1] = attribute;
    record[2] = (uint8_t)(processed >> 16);
    record[3] = (uint8_t)(processed >> 8);
    record[4] = (uint8_t)processed;
    if (key_type == CR_KEY_GOST2001_AGREED) {
        rc = CR_ERR_KEY_TYPE;
        goto cleanup;
    }
    /* A fresh IV and salt per blob: one password never encrypts two records with one gamma. */
    if (getentropy(blob, BLOB_HEAD) != 0) {
        rc = CR_ERR_MEMORY;
        goto cleanup;
    }
    rc = blob_start(ctr, mac, password, password_len, blob, blob + KEY_BLOB_IV_LEN);
    if (rc == CR_OK)
        rc = gost28147_mac_update(mac, record, (uint32_t)(BLOB_RECORD_HEAD + n));
    if (rc == CR_OK)
        rc = gost28147_mac_dofinal(mac, blob + BLOB_HEAD + BLOB_RECORD_HEAD + n);
    if (rc == CR_OK)
        rc = gost28147_ctr_crypt(ctr, record, blob + BLOB_HEAD, (uint32_t)(BLOB_RECORD_HEAD + n));
cleanup:
    secure_set(record, 0, sizeof record);
    gost28147_ctr_free(ctr);
    gost28147_mac_free(mac);
    return rc;
}

MODCRYPTO_API int import_secret(const uint8_t *blob, int32_t blob_len, const uint8_t *password,
                                int32_t password_len, int32_t *id)
{
    gost28147_ctr_ctx *ctr;
    gost28147_mac_ctx *mac;
    uint8_t record[BLOB_RECORD_MAX];
    uint8_t tag[4];
    int32_t record_len = blob_len - BLOB_HEAD - 4;
    int32_t new_id = 0;
    int rc;
    if (blob == NULL || blob_len < KEY_BLOB_OVERHEAD || blob_len > KEY_BLOB_OVERHEAD + KEY_VALUE_MAX)
        return CR_ERR_PARAM;
    rc = blob_contexts(&ctr, &mac);
    if (rc != CR_OK)
        return rc;
    rc = blob_start(ctr, mac, password, password_len, blob, blob + KEY_BLOB_IV_LEN);
    if (rc == CR_OK)
        rc = gost28147_ctr_crypt(ctr, blob + BLOB_HEAD, record, (uint32_t)record_len);
    if (rc == CR_OK)
        rc = gost28147_mac_update(mac, record, (uint32_t)record_len);
    if (rc == CR_OK)
        rc = gost28147_mac_dofinal(mac, tag);
    if (rc == CR_OK && !secure_equal(tag, blob + blob_len - 4, 4))
        rc = CR_ERR_BLOB_MAC;
    if (rc == CR_OK) {
        uint32_t processed = (uint32_t)record[2] << 16 | (uint32_t)record[3] << 8 | record[4];
        rc = klist_add_node(&new_id, record[0], record + BLOB_RECORD_HEAD, record_len - BLOB_RECORD_HEAD, NULL, 0,
                            processed, record[1]);
    }
    if (rc == CR_OK)
        *id = new_id;
    secure_set(record, 0, sizeof record);
    gost28147_ctr_free(ctr);
    gost28147_mac_free(mac);
    return rc;
}
