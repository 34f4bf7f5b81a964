/* GOST R 34.13-2015 modes of the 128-bit GOST R 34.12-2015 cipher as context kinds. */
#include "gost3412_modes.h"
#include "kuznyechik_core.h"
#include "modcrypto/kuznyechik.h"

static void kuz_set_keys(void *keys, int decrypt, const uint8_t key[32])
{
    if (decrypt)
        kuz_expand_key_dec(key, keys);
    else
        kuz_expand_key(key, keys);
}

static const g3412_family_t kuz_family = {
    GOST3412_128_BLOCK, GOST3412_128_MAC_LEN, 0x87, 0, kuz_set_keys, kuz_encrypt_blocks, kuz_decrypt_blocks,
};

G3412_DEFINE_API(gost3412_128, GOST3412_128, kuz_family)
