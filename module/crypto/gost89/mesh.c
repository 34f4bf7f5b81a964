/* CryptoPro key meshing shared by the counter, feedback and MAC contexts. */
#include "gost89_util.h"

void gost89_mesh_key(uint32_t enc_keys[32], uint32_t dec_keys[32], uint32_t *mac_keys,
                     const gost_sbox_tables_t sbox)
{
    uint8_t new_key[32];
    int i;
    for (i = 0; i < 32; i += 8)
        gost89_crypt_block(dec_keys, sbox, KEY_MESHING_C + i, new_key + i);
    if (enc_keys != NULL)
        gost28147_key_schedule(new_key, KEY_ORDER_ENCRYPT, 32, enc_keys);
    gost28147_key_schedule(new_key, KEY_ORDER_DECRYPT, 32, dec_keys);
    if (mac_keys != NULL)
        gost28147_key_schedule(new_key, KEY_ORDER_MAC, 16, mac_keys);
    secure_set(new_key, 0, sizeof new_key);
}
