/* KDF_TREE_GOSTR3411_2012_256 (R 50.1.113-2016) and the HMAC with GOST R 34.11-2012-256 under it. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/kdf.h"
#include "modcrypto/mac.h"

/* The label of the KDF_TREE example of R 50.1.113-2016. */
static const uint8_t kdf_tree_label[4] = {0x26, 0xBD, 0xB8, 0x78};

int hmac256_gostr3411_2012(const uint8_t *key, uint32_t key_len, const uint8_t *data, uint32_t len, uint8_t out[32])
{
    if (key_len < 32 || key_len > 64)
        return CR_ERR_PARAM;
    return h_mac_compute(HMAC_GOST3411_2012_256, key, key_len, NULL, data, len, out);
}

int kdf_2012_tree(const uint8_t *key, uint32_t key_len, uint32_t L, int R, const uint8_t *seed, uint32_t seed_len,
                  uint8_t *out)
{
    if (R < 1 || R > 4)
        return CR_ERR_PARAM;
    uint32_t b = 1;
    while (b < 4 && (L >> (8 * b)) != 0)
        b++;
    size_t msg_len = (size_t)R + sizeof kdf_tree_label + 1 + seed_len + b;
    uint8_t *msg = calloc(1, msg_len);
    if (msg == NULL)
        return CR_ERR_MEMORY;
    /* i (R bytes) || label || 0x00 || seed || L (b bytes) */
    uint8_t *p = msg + R;
    memcpy(p, kdf_tree_label, sizeof kdf_tree_label);
    p += sizeof kdf_tree_label + 1;
    if (seed_len > 0)
        memcpy(p, seed, seed_len);
    p += seed_len;
    for (uint32_t k = 0; k < b; k++)
        p[k] = (uint8_t)(L >> (8 * (b - 1 - k)));
    int rc = CR_OK;
    uint32_t blocks = (L + 255) / 256;
    for (uint32_t i = 1; i <= blocks && rc == CR_OK; i++) {
        msg[R - 1] = (uint8_t)i; /* the counter stays below 256 */
        rc = hmac256_gostr3411_2012(key, key_len, msg, (uint32_t)msg_len, out + 32 * (i - 1));
    }
    secure_set(msg, 0, msg_len);
    free(msg);
    return rc;
}
