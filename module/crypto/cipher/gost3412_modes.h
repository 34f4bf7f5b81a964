/* GOST R 34.13-2015 mode contexts shared by the two GOST R 34.12-2015 ciphers: one context layout
 * and one implementation of each mode, parameterised by the cipher's family description. */
#ifndef MODCRYPTO_GOST3412_MODES_H
#define MODCRYPTO_GOST3412_MODES_H

#include "blockmode.h"
#include "kuznyechik_core.h"
#include "modcrypto/common.h"

/* Internal to the library: not exported from the module. */
#pragma GCC visibility push(hidden)

typedef struct g3412_family {
    uint32_t n;                 /* block size in bytes */
    uint32_t mac_len;           /* bytes of the MAC value handed out */
    uint8_t rb;                 /* constant of the MAC subkey doubling */
    int ecb_accepts_empty;      /* ECB with length 0 succeeds */
    void (*set_keys)(void *keys, int decrypt, const uint8_t key[32]);
    bm_blocks_fn enc;
    bm_blocks_fn dec;
} g3412_family_t;

struct gost3412_ctx {
    uint32_t tag;
    uint32_t state;             /* 0 after alloc, 1 after init */
    union {
        kuz_keys_t kuz;
        uint32_t magma[32];
    } keys;                     /* decrypting form for decrypting ECB and CBC contexts */
    bm_state_t chain;
    bm_mac_t mac;
};
typedef struct gost3412_ctx g3412_ctx_t;

g3412_ctx_t *g3412_alloc(uint32_t tag);
void g3412_free(g3412_ctx_t *ctx, uint32_t tag);

int g3412_ecb_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, int decrypt, const uint8_t *key);
/* CBC, CFB, OFB: register of m bytes, accepted when valid_m. */
int g3412_register_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, int decrypt_keys, int decrypt,
                        const uint8_t *iv, uint32_t m, const uint8_t *key, int valid_m);
/* CTR: counter block = IV (n/2 bytes) || zeros. */
int g3412_ctr_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, const uint8_t *iv,
                   const uint8_t *key);
/* Checks (tag, state, pointers, overlap, length) and runs the mode. */
int g3412_run(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, bm_mode_fn mode, int whole_blocks,
              const uint8_t *in, uint8_t *out, uint32_t len);

int g3412_mac_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, const uint8_t *key);
int g3412_mac_update(const g3412_family_t *f, g3412_ctx_t *ctx, const uint8_t *data, int64_t len);
int g3412_mac_dofinal(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, uint8_t *mac);

/* The public context functions of one cipher (prefix P, constant prefix T, family F): thin
 * wrappers over the shared modes above. */
#define G3412_DEFINE_API(P, T, F)                                                                     \
    P##_ctx *P##_ecb_alloc(void) { return g3412_alloc(T##_TAG_ECB); }                                 \
    P##_ctx *P##_cbc_alloc(void) { return g3412_alloc(T##_TAG_CBC); }                                 \
    P##_ctx *P##_cfb_alloc(void) { return g3412_alloc(T##_TAG_CFB); }                                 \
    P##_ctx *P##_ctr_alloc(void) { return g3412_alloc(T##_TAG_CTR); }                                 \
    P##_ctx *P##_ofb_alloc(void) { return g3412_alloc(T##_TAG_OFB); }                                 \
    P##_ctx *P##_mac_alloc(void) { return g3412_alloc(T##_TAG_MAC); }                                 \
    void P##_ecb_free(P##_ctx *ctx) { g3412_free(ctx, T##_TAG_ECB); }                                 \
    void P##_cbc_free(P##_ctx *ctx) { g3412_free(ctx, T##_TAG_CBC); }                                 \
    void P##_cfb_free(P##_ctx *ctx) { g3412_free(ctx, T##_TAG_CFB); }                                 \
    void P##_ctr_free(P##_ctx *ctx) { g3412_free(ctx, T##_TAG_CTR); }                                 \
    void P##_ofb_free(P##_ctx *ctx) { g3412_free(ctx, T##_TAG_OFB); }                                 \
    void P##_mac_free(P##_ctx *ctx) { g3412_free(ctx, T##_TAG_MAC); }                                 \
    int P##_ecb_init(P##_ctx *ctx, int decrypt, const uint8_t *key)                                   \
    {                                                                                                 \
        return g3412_ecb_init(&F, ctx, T##_TAG_ECB, decrypt, key);                                    \
    }                                                                                                 \
    int P##_cbc_init(P##_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m, const uint8_t *key)    \
    {                                                                                                 \
        int valid = m > 0 && m % T##_BLOCK == 0;                                                      \
        return g3412_register_init(&F, ctx, T##_TAG_CBC, decrypt, decrypt, iv, m, key, valid);        \
    }                                                                                                 \
    int P##_cfb_init(P##_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m, const uint8_t *key)    \
    {                                                                                                 \
        return g3412_register_init(&F, ctx, T##_TAG_CFB, 0, decrypt, iv, m, key, m >= T##_BLOCK);     \
    }                                                                                                 \
    int P##_ctr_init(P##_ctx *ctx, const uint8_t *iv, const uint8_t *key)                            \
    {                                                                                                 \
        return g3412_ctr_init(&F, ctx, T##_TAG_CTR, iv, key);                                         \
    }                                                                                                 \
    int P##_ofb_init(P##_ctx *ctx, const uint8_t *iv, uint32_t m, const uint8_t *key)                 \
    {                                                                                                 \
        int valid = m > 0 && m % T##_BLOCK == 0;                                                      \
        return g3412_register_init(&F, ctx, T##_TAG_OFB, 0, 0, iv, m, key, valid);                    \
    }                                                                                                 \
    int P##_ecb_crypt(P##_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)                    \
    {                                                                                                 \
        return g3412_run(&F, ctx, T##_TAG_ECB, bm_ecb, 1, in, out, len);                              \
    }                                                                                                 \
    int P##_cbc_crypt(P##_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)                    \
    {                                                                                                 \
        return g3412_run(&F, ctx, T##_TAG_CBC, bm_cbc, 1, in, out, len);                              \
    }                                                                                                 \
    int P##_cfb_crypt(P##_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)                    \
    {                                                                                                 \
        return g3412_run(&F, ctx, T##_TAG_CFB, bm_cfb, 0, in, out, len);                              \
    }                                                                                                 \
    int P##_ctr_crypt(P##_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)                    \
    {                                                                                                 \
        return g3412_run(&F, ctx, T##_TAG_CTR, bm_ctr, 0, in, out, len);                              \
    }                                                                                                 \
    int P##_ofb_crypt(P##_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)                    \
    {                                                                                                 \
        return g3412_run(&F, ctx, T##_TAG_OFB, bm_ofb, 0, in, out, len);                              \
    }                                                                                                 \
    int P##_mac_init(P##_ctx *ctx, const uint8_t *key)                                                \
    {                                                                                                 \
        return g3412_mac_init(&F, ctx, T##_TAG_MAC, key);                                             \
    }                                                                                                 \
    int P##_mac_update(P##_ctx *ctx, const uint8_t *data, int64_t len)                                \
    {                                                                                                 \
        return g3412_mac_update(&F, ctx, data, len);                                                  \
    }                                                                                                 \
    int P##_mac_dofinal(P##_ctx *ctx, uint8_t *mac)                                                   \
    {                                                                                                 \
        return g3412_mac_dofinal(&F, ctx, T##_TAG_MAC, mac);                                          \
    }

#pragma GCC visibility pop

#endif
