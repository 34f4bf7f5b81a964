/* PBKDF2 (RFC 8018, section 5.2) with one of the library's HMACs as PRF. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/kdf.h"
#include "modcrypto/mac.h"

/* U = PRF(password, data); the block length comes from the HMAC. */
static int pbkdf2_prf(h_mac_ctx *ctx, int prf, const uint8_t *password, uint32_t password_len, const uint8_t *data,
                      uint32_t len, uint8_t *u)
{
    int rc = h_mac_init(ctx, prf, password, password_len, NULL);
    if (rc == CR_OK)
        rc = h_mac_update(ctx, data, len);
    if (rc == CR_OK)
        rc = h_mac_dofinal(ctx, u);
    return rc;
}

int pkcs5_pbkdf2(int prf, const uint8_t *password, uint32_t password_len, const uint8_t *salt, uint32_t salt_len,
                 uint8_t *out, uint32_t out_len, uint32_t iterations)
{
    uint8_t u[64], t[64];
    uint32_t h_len = 0;
    if (salt_len == 0 || out_len == 0 || iterations == 0)
        return CR_ERR_PARAM;
    if (prf < HMAC_MD2 || prf > HMAC_GOST3411_2012_512)
        return CR_ERR_ALGORITHM;
    uint8_t *block_salt = malloc((size_t)salt_len + 4);
    h_mac_ctx *ctx = h_mac_alloc();
    int rc = CR_OK;
    if (block_salt == NULL || ctx == NULL) {
        rc = block_salt == NULL ? CR_ERR_PARAM : CR_ERR_MEMORY;
        goto out;
    }
    memcpy(block_salt, salt, salt_len);
    for (uint32_t i = 1, done = 0; done < out_len; i++) {
        block_salt[salt_len] = (uint8_t)(i >> 24);
        block_salt[salt_len + 1] = (uint8_t)(i >> 16);
        block_salt[salt_len + 2] = (uint8_t)(i >> 8);
        block_salt[salt_len + 3] = (uint8_t)i;
        rc = pbkdf2_prf(ctx, prf, password, password_len, block_salt, salt_len + 4, u);
        if (rc != CR_OK)
            goto out;
        h_mac_len(ctx, &h_len);
        memcpy(t, u, h_len);
        for (uint32_t j = 2; j <= iterations; j++) {
            rc = pbkdf2_prf(ctx, prf, password, password_len, u, h_len, u);
            if (rc != CR_OK)
                goto out;
            for (uint32_t k = 0; k < h_len; k++)
                t[k] ^= u[k];
        }
        uint32_t take = out_len - done < h_len ? out_len - done : h_len;
        memcpy(out + done, t, take);
        done += take;
    }
out:
    h_mac_free(ctx);
    if (block_salt != NULL) {
        secure_set(block_salt, 0, (size_t)salt_len + 4);
        free(block_salt);
    }
    secure_set(u, 0, sizeof u);
    secure_set(t, 0, sizeof t);
    return rc;
}
