/* Session keys derived from a secret of the key list, and the derivation functions behind them:
 * GOST R 34.11-94 hashing, the double HMAC of GOST R 34.11-94, KDF_TREE and CryptoPro key
 * diversification. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/gost28147.h"
#include "modcrypto/gost3411.h"
#include "modcrypto/kdf.h"
#include "modcrypto/keylist.h"
#include "modcrypto/mac.h"

/* Target of get_session_key -> key type and the bytes kept (0: all). */
typedef struct sk_target {
    int target;
    uint8_t key_type;
    uint32_t keep;
} sk_target_t;

static const sk_target_t sk_targets[] = {
    {0, CR_KEY_GENERIC, 0},         {1, CR_KEY_GOST28147, 32}, {2, CR_KEY_GOST3412_64, 32},
    {3, CR_KEY_GOST3412_128, 32},   {9, CR_KEY_AES128, 16},    {10, CR_KEY_AES192, 24},
    {11, CR_KEY_AES256, 32},        {12, CR_KEY_DES3, 24},
};

int get_session_key(const uint8_t *value, uint32_t len, int target, int32_t *id)
{
    for (size_t i = 0; i < sizeof sk_targets / sizeof sk_targets[0]; i++) {
        const sk_target_t *t = &sk_targets[i];
        if (t->target != target)
            continue;
        if (len < t->keep)
            return CR_ERR_PARAM;
        return klist_add_node(id, t->key_type, value, (int32_t)(t->keep ? t->keep : len), NULL, 0, 0, 0);
    }
    return CR_ERR_ALGORITHM;
}

static int sk_sbox_ok(int sbox_set)
{
    return sbox_set >= 1 && sbox_set <= 8;
}

/* GOST R 34.11-94 (set given, zero start vector) of a || b, in the digest object's byte order. */
static int sk_gost94(int sbox_set, const uint8_t *a, uint32_t a_len, const uint8_t *b, uint32_t b_len, uint8_t out[32])
{
    static const uint8_t zero_start[32] = {0};
    gost3411_ctx *h = gost3411_alloc();
    if (h == NULL)
        return CR_ERR_MEMORY;
    int rc = gost3411_init(h, gost_hash_sboxes[sbox_set], zero_start);
    if (rc == CR_OK)
        rc = gost3411_update(h, a, a_len);
    if (rc == CR_OK)
        rc = gost3411_update(h, b, b_len);
    if (rc == CR_OK)
        rc = gost3411_dofinal_le(h, out);
    gost3411_free(h);
    return rc;
}

int kdf_2001_1(const uint8_t *secret, uint32_t secret_len, int sbox_set, const uint8_t *ukm, uint32_t ukm_len,
               uint8_t out[32])
{
    if (!sk_sbox_ok(sbox_set))
        return CR_ERR_PARAM;
    return sk_gost94(sbox_set, secret, secret_len, ukm, ukm_len, out);
}

int hmac_gostr3411(int sbox_set, const uint8_t *key, uint32_t key_len, const uint8_t *data, uint32_t len,
                   uint8_t out[32])
{
    if (!sk_sbox_ok(sbox_set))
        return CR_ERR_PARAM;
    return h_mac_compute(HMAC_GOST3411_94, key, key_len, gost_hash_sboxes[sbox_set], data, len, out);
}

int kdf_2001_2(const uint8_t *key, uint32_t key_len, int sbox_set, const uint8_t *ukm, uint32_t ukm_len, uint8_t out[32])
{
    uint8_t t[32];
    if (!sk_sbox_ok(sbox_set))
        return CR_ERR_PARAM;
    if (key_len < 32)
        return CR_ERR_PARAM;
    uint8_t *msg = malloc((size_t)ukm_len + 32);
    if (msg == NULL)
        return CR_ERR_MEMORY;
    int rc = hmac_gostr3411(sbox_set, key, key_len, ukm, ukm_len, t);
    if (rc == CR_OK) {
        memcpy(msg, t, 32);
        if (ukm_len > 0)
            memcpy(msg + 32, ukm, ukm_len);
        rc = hmac_gostr3411(sbox_set, key, 32, msg, ukm_len + 32, out);
    }
    secure_set(t, 0, sizeof t);
    secure_set(msg, 0, (size_t)ukm_len + 32);
    free(msg);
    return rc;
}

int crypto_pro_diversification(int sbox_set, const uint8_t key[32], const uint8_t ukm[8], uint8_t out[32])
{
    uint8_t k[32], iv[8];
    if (!sk_sbox_ok(sbox_set))
        return CR_ERR_PARAM;
    gost28147_cfb_ctx *cfb = gost28147_cfb_alloc();
    if (cfb == NULL)
        return CR_ERR_MEMORY;
    int rc = CR_OK;
    memcpy(k, key, 32);
    for (int i = 0; i < 8 && rc == CR_OK; i++) {
        uint32_t s1 = 0, s0 = 0;
        for (int j = 0; j < 8; j++) {
            uint32_t w = (uint32_t)k[4 * j] | (uint32_t)k[4 * j + 1] << 8 | (uint32_t)k[4 * j + 2] << 16 |
                         (uint32_t)k[4 * j + 3] << 24;
            if (ukm[i] & (1u << j))
                s1 += w;
            else
                s0 += w;
        }
        for (int b = 0; b < 4; b++) {
            iv[b] = (uint8_t)(s1 >> (8 * b));
            iv[4 + b] = (uint8_t)(s0 >> (8 * b));
        }
        rc = gost28147_cfb_init(cfb, gost_cipher_sboxes[sbox_set], 0, iv, k, 0);
        if (rc == CR_OK)
            rc = gost28147_cfb_crypt(cfb, k, k, 32);
    }
    if (rc == CR_OK)
        memcpy(out, k, 32);
    gost28147_cfb_free(cfb);
    secure_set(k, 0, sizeof k);
    secure_set(iv, 0, sizeof iv);
    return rc;
}

int ka_session_key(int32_t secret_id, int method, int sbox_set, const uint8_t *ukm, uint32_t ukm_len, int target,
                   int32_t *id)
{
    uint8_t secret[KEY_VALUE_MAX], value[32];
    int32_t secret_len = 0;
    int rc = klist_get_node(secret_id, NULL, secret, sizeof secret, &secret_len, NULL, 0, NULL, NULL, NULL, NULL);
    if (rc != CR_OK)
        return rc;
    uint32_t len = (uint32_t)secret_len;
    switch (method) {
    case 0:
        rc = get_session_key(secret, len, target, id);
        goto out;
    case 1:
        rc = kdf_2001_1(secret, len, sbox_set, ukm, ukm_len, value);
        break;
    case 2:
        rc = kdf_2001_2(secret, len, sbox_set, ukm, ukm_len, value);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        /* Methods 3 and 4 use a one-byte counter, 5, 6 and 7 two, three and four bytes. */
        rc = kdf_2012_tree(secret, len, 256, method <= 4 ? 1 : method - 3, ukm, ukm_len, value);
        break;
    case 8:
        if (len < 32 || ukm == NULL || ukm_len < 8)
            rc = CR_ERR_PARAM;
        else
            rc = crypto_pro_diversification(sbox_set, secret, ukm, value);
        break;
    default:
        rc = CR_ERR_PARAM;
        break;
    }
    if (rc == CR_OK)
        rc = get_session_key(value, sizeof value, target, id);
out:
    secure_set(secret, 0, sizeof secret);
    secure_set(value, 0, sizeof value);
    return rc;
}
