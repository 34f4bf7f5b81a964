/* GOST 28147-89 key wrap of RFC 4357 (section 6.1): UKM || ECB(KEK, key) || MAC(KEK, UKM, key). */
#include "gost89_util.h"

#include <stdlib.h>

/* The MAC of a 32-byte key with the UKM as the initial accumulator. */
static int keywrap_mac(gost28147_mac_ctx *mac, const uint8_t sbox[128], const uint8_t kek[32],
                       const uint8_t ukm[8], const uint8_t key[32], uint8_t out[4])
{
    int rc = gost28147_mac_init(mac, sbox, kek, 0);
    if (rc == CR_OK) {
        /* The UKM is the accumulator's start value: the first block is UKM xor key[0..7]. */
        memcpy(mac->acc, ukm, 8);
        rc = gost28147_mac_update(mac, key, 32);
    }
    if (rc == CR_OK)
        rc = gost28147_mac_dofinal(mac, out);
    return rc;
}

static int keywrap_contexts(gost28147_ecb_ctx **ecb, gost28147_mac_ctx **mac)
{
    *ecb = gost28147_ecb_alloc();
    *mac = gost28147_mac_alloc();
    if (*ecb == NULL || *mac == NULL) {
        gost28147_ecb_free(*ecb);
        gost28147_mac_free(*mac);
        return CR_ERR_MEMORY;
    }
    return CR_OK;
}

MODCRYPTO_API int gost28147_key_wrap(const uint8_t sbox[128], const uint8_t kek[32], const uint8_t key[32],
                                     const uint8_t ukm[8], uint8_t out[GOST28147_WRAPPED_LEN])
{
    gost28147_ecb_ctx *ecb;
    gost28147_mac_ctx *mac;
    uint8_t tag[4];
    int rc = keywrap_contexts(&ecb, &mac);
    if (rc != CR_OK)
        return rc;
    rc = keywrap_mac(mac, sbox, kek, ukm, key, tag);
    if (rc == CR_OK)
        rc = gost28147_ecb_init(ecb, sbox, 0, kek);
    if (rc == CR_OK)
        rc = gost28147_ecb_crypt(ecb, key, out + 8, 32);
    if (rc == CR_OK) {
        memmove(out, ukm, 8);
        memcpy(out + 40, tag, 4);
    }
    gost28147_ecb_free(ecb);
    gost28147_mac_free(mac);
    return rc;
}

MODCRYPTO_API int gost28147_key_unwrap(const uint8_t sbox[128], const uint8_t kek[32],
                                       const uint8_t wrapped[GOST28147_WRAPPED_LEN], uint8_t out[32])
{
    gost28147_ecb_ctx *ecb;
    gost28147_mac_ctx *mac;
    uint8_t key[32];
    uint8_t tag[4];
    int rc = keywrap_contexts(&ecb, &mac);
    if (rc != CR_OK)
        return rc;
    rc = gost28147_ecb_init(ecb, sbox, 1, kek);
    if (rc == CR_OK)
        rc = gost28147_ecb_crypt(ecb, wrapped + 8, key, 32);
    if (rc == CR_OK)
        rc = keywrap_mac(mac, sbox, kek, wrapped, key, tag);
    if (rc == CR_OK && !secure_equal(tag, wrapped + 40, 4))
        rc = CR_ERR_UNWRAP_MAC;
    if (rc == CR_OK)
        memcpy(out, key, 32);
    secure_set(key, 0, sizeof key);
    gost28147_ecb_free(ecb);
    gost28147_mac_free(mac);
    return rc;
}
