/* GOST 28147-89: S-box parameter sets, their expansion into lookup tables, the 32- and 16-round
 * cycles (shared with the core library's 32-bit build), the ECB, counter, feedback and MAC
 * contexts with CryptoPro key meshing, and the key wrap of RFC 4357.
 *
 * Conventions: a 32-byte key is eight little-endian 32-bit words k0..k7; an 8-byte block is two
 * little-endian words (a, b), a from bytes 0..3. */
#ifndef MODCRYPTO_GOST28147_H
#define MODCRYPTO_GOST28147_H

#include "modcrypto/common.h"

#define GOST28147_TAG_ECB 0x22222222u
#define GOST28147_TAG_CTR 0x23232323u
#define GOST28147_TAG_CFB 0x24242424u
#define GOST28147_TAG_MAC 0x25252525u
#define GOST28147_MESHING_BYTES 1024u
#define GOST28147_WRAPPED_LEN 44

/* Expanded S-box: four tables of 256 words; f(x) = T0[x&255] | T1[(x>>8)&255] | T2[(x>>16)&255]
 * | T3[x>>24] is the substitution followed by the rotation left by 11. */
typedef uint32_t gost_sbox_tables_t[4][256];

typedef struct gost28147_ecb_ctx {
    uint32_t tag;
    uint32_t keys[32];          /* round keys in the order of the direction */
    gost_sbox_tables_t sbox;
    uint32_t state;
} gost28147_ecb_ctx;

typedef struct gost28147_ctr_ctx {
    uint32_t tag;
    uint32_t enc_keys[32];
    uint32_t dec_keys[32];      /* for key meshing */
    gost_sbox_tables_t sbox;
    uint32_t n[2];              /* register N */
    uint8_t gamma[8];
    uint32_t pos;               /* 0..8, 8 = gamma used up */
    uint32_t meshing;
    uint32_t mesh_count;        /* gamma bytes made under the current key */
    uint32_t state;
} gost28147_ctr_ctx;

typedef struct gost28147_cfb_ctx {
    uint32_t tag;
    uint32_t enc_keys[32];
    uint32_t dec_keys[32];
    gost_sbox_tables_t sbox;
    uint8_t r[8];               /* feedback register */
    uint8_t gamma[8];
    uint32_t pos;
    uint32_t decrypt;
    uint32_t meshing;
    uint32_t mesh_count;
    uint32_t state;
} gost28147_cfb_ctx;

typedef struct gost28147_mac_ctx {
    uint32_t tag;
    uint32_t mac_keys[32];      /* MAC order; the first 16 are used */
    uint32_t dec_keys[32];
    gost_sbox_tables_t sbox;
    uint32_t pos;
    uint8_t acc[8];
    uint32_t meshing;
    uint32_t mesh_count;
    uint32_t state;
} gost28147_mac_ctx;

MODCRYPTO_BEGIN_DECLS

/* The eight published S-box sets (128 bytes: row k substitutes bits 4k..4k+3), numbered as the
 * parameter numbers 1..8. */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_1[128]; /* GOST R 34.11-94 test set */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_2[128]; /* GOST 28147-89 test set */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_3[128]; /* CryptoPro-A */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_4[128]; /* CryptoPro-B */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_5[128]; /* CryptoPro-C */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_6[128]; /* CryptoPro-D */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_7[128]; /* GOST R 34.11-94 CryptoPro set */
MODCRYPTO_API extern const uint8_t SBOXS_DEFAULT_8[128]; /* TC26 set Z */
/* Sets by number (index 1..8; index 0 is NULL): one table for ciphers and MACs, one for hashes. */
MODCRYPTO_API extern const uint8_t *const gost_cipher_sboxes[9];
MODCRYPTO_API extern const uint8_t *const gost_hash_sboxes[9];

MODCRYPTO_API extern const uint8_t KEY_ORDER_ENCRYPT[32];
MODCRYPTO_API extern const uint8_t KEY_ORDER_DECRYPT[32];
MODCRYPTO_API extern const uint8_t KEY_ORDER_MAC[16];
MODCRYPTO_API extern const uint8_t KEY_MESHING_C[32];

MODCRYPTO_API void sbox_expand(const uint8_t sbox[128], gost_sbox_tables_t tables);
/* Builds a round-key schedule: keys[i] = k[order[i]] for count entries. */
MODCRYPTO_API void gost28147_key_schedule(const uint8_t key[32], const uint8_t *order, int count, uint32_t *keys);

/* One block (two words) through 32 rounds (key_bytes 128) or 16 rounds (64); out may be in. */
MODCRYPTO_API void base_cycle8(const uint32_t in[2], uint32_t out[2], const uint32_t *keys, int key_bytes,
                               const gost_sbox_tables_t sbox, const void *unused);
/* Three blocks (six words) through 32 rounds side by side. */
MODCRYPTO_API void base_cycle24(const uint32_t in[6], uint32_t out[6], const uint32_t keys[32],
                                const gost_sbox_tables_t sbox);

MODCRYPTO_API gost28147_ecb_ctx *gost28147_ecb_alloc(void);
MODCRYPTO_API int gost28147_ecb_init(gost28147_ecb_ctx *ctx, const uint8_t sbox[128], int decrypt,
                                     const uint8_t key[32]);
MODCRYPTO_API int gost28147_ecb_crypt(gost28147_ecb_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost28147_ecb_free(gost28147_ecb_ctx *ctx);

MODCRYPTO_API gost28147_ctr_ctx *gost28147_ctr_alloc(void);
MODCRYPTO_API int gost28147_ctr_init(gost28147_ctr_ctx *ctx, const uint8_t sbox[128], const uint8_t iv[8],
                                     const uint8_t key[32], int meshing);
MODCRYPTO_API int gost28147_ctr_crypt(gost28147_ctr_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost28147_ctr_free(gost28147_ctr_ctx *ctx);

MODCRYPTO_API gost28147_cfb_ctx *gost28147_cfb_alloc(void);
MODCRYPTO_API int gost28147_cfb_init(gost28147_cfb_ctx *ctx, const uint8_t sbox[128], int decrypt,
                                     const uint8_t iv[8], const uint8_t key[32], int meshing);
MODCRYPTO_API int gost28147_cfb_crypt(gost28147_cfb_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost28147_cfb_free(gost28147_cfb_ctx *ctx);

MODCRYPTO_API gost28147_mac_ctx *gost28147_mac_alloc(void);
MODCRYPTO_API int gost28147_mac_init(gost28147_mac_ctx *ctx, const uint8_t sbox[128], const uint8_t key[32],
                                     int meshing);
MODCRYPTO_API int gost28147_mac_update(gost28147_mac_ctx *ctx, const uint8_t *data, uint32_t len);
MODCRYPTO_API int gost28147_mac_dofinal(gost28147_mac_ctx *ctx, uint8_t mac[4]);
MODCRYPTO_API void gost28147_mac_free(gost28147_mac_ctx *ctx);

/* RFC 4357 key wrap: out = UKM (8) || ECB-encrypted key (32) || MAC (4). */
MODCRYPTO_API int gost28147_key_wrap(const uint8_t sbox[128], const uint8_t kek[32], const uint8_t key[32],
                                     const uint8_t ukm[8], uint8_t out[GOST28147_WRAPPED_LEN]);
/* CR_ERR_UNWRAP_MAC when the MAC does not match (out untouched). */
MODCRYPTO_API int gost28147_key_unwrap(const uint8_t sbox[128], const uint8_t kek[32],
                                       const uint8_t wrapped[GOST28147_WRAPPED_LEN], uint8_t out[32]);

MODCRYPTO_END_DECLS

#endif
