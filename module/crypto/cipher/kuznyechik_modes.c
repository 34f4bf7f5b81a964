/* GOST R 34.13-2015 modes of the 128-bit GOST R 34.12-2015 cipher as context kinds. */
#include <stdlib.h>
#include <string.h>

#include "blockmode.h"
#include "kuznyechik_core.h"
#include "modcrypto/kuznyechik.h"

struct gost3412_128_ctx {
    uint32_t tag;
    uint32_t state;        /* 0 after alloc, 1 after init */
    kuz_keys_t keys;       /* decryption form for decrypting ECB and CBC contexts */
    bm_state_t chain;
    bm_mac_t mac;
};

#define KUZ_MAC_RB 0x87

static gost3412_128_ctx *kuz_alloc(uint32_t tag)
{
    gost3412_128_ctx *ctx = calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = tag;
    return ctx;
}

static void kuz_free(gost3412_128_ctx *ctx, uint32_t tag)
{
    if (ctx == NULL || ctx->tag != tag)
        return;
    bm_clear(&ctx->chain);
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}

static int kuz_ready(const gost3412_128_ctx *ctx, uint32_t tag)
{
    return ctx->tag == tag && ctx->state == 1;
}

static bm_cipher_t kuz_cipher(const gost3412_128_ctx *ctx, int decrypting)
{
    bm_cipher_t c = {GOST3412_128_BLOCK, decrypting ? kuz_decrypt_blocks : kuz_encrypt_blocks, &ctx->keys};
    return c;
}

/* Checks shared by every crypt call, then the mode. Whole-block modes refuse lengths that are 0 or
 * not a multiple of the block; the stream modes refuse 0. ECB and CBC decrypt with the
 * decrypting schedule, the other modes always encrypt. */
static int kuz_run(gost3412_128_ctx *ctx, uint32_t tag, bm_mode_fn mode, int whole_blocks, const uint8_t *in,
                   uint8_t *out, uint32_t len)
{
    if (!kuz_ready(ctx, tag) || in == NULL || out == NULL)
        return CR_ERR_BAD_OBJECT;
    if (bm_overlap(in, out, len))
        return CR_ERR_OVERLAP;
    if (whole_blocks && (len == 0 || len % GOST3412_128_BLOCK != 0))
        return CR_ERR_BLOCK_LENGTH;
    if (len == 0)
        return CR_ERR_BAD_OBJECT;
    bm_cipher_t c = kuz_cipher(ctx, whole_blocks && ctx->chain.decrypt);
    mode(&c, &ctx->chain, in, out, len);
    return CR_OK;
}

static void kuz_set_keys(gost3412_128_ctx *ctx, int decrypt, const uint8_t key[32])
{
    if (decrypt)
        kuz_expand_key_dec(key, &ctx->keys);
    else
        kuz_expand_key(key, &ctx->keys);
}

/* Register modes: fresh register copy, keys, flags. */
static int kuz_init_register(gost3412_128_ctx *ctx, uint32_t tag, int decrypt_keys, int decrypt,
                             const uint8_t *iv, uint32_t m, const uint8_t *key, int valid_m)
{
    if (ctx == NULL || key == NULL || iv == NULL || ctx->tag != tag || !valid_m)
        return CR_ERR_BAD_OBJECT;
    int rc = bm_set_register(&ctx->chain, iv, m);
    if (rc != CR_OK) {
        ctx->state = 0;
        return rc;
    }
    ctx->chain.decrypt = decrypt ? 1 : 0;
    ctx->chain.segment = GOST3412_128_BLOCK;
    kuz_set_keys(ctx, decrypt_keys, key);
    ctx->state = 1;
    return CR_OK;
}

/* ---- ECB ---- */

gost3412_128_ctx *gost3412_128_ecb_alloc(void)
{
    return kuz_alloc(GOST3412_128_TAG_ECB);
}

int gost3412_128_ecb_init(gost3412_128_ctx *ctx, int decrypt, const uint8_t key[32])
{
    if (ctx == NULL || key == NULL || ctx->tag != GOST3412_128_TAG_ECB)
        return CR_ERR_BAD_OBJECT;
    ctx->chain.decrypt = decrypt ? 1 : 0;
    kuz_set_keys(ctx, ctx->chain.decrypt, key);
    ctx->state = 1;
    return CR_OK;
}

int gost3412_128_ecb_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return kuz_run(ctx, GOST3412_128_TAG_ECB, bm_ecb, 1, in, out, len);
}

void gost3412_128_ecb_free(gost3412_128_ctx *ctx)
{
    kuz_free(ctx, GOST3412_128_TAG_ECB);
}

/* ---- CBC ---- */

gost3412_128_ctx *gost3412_128_cbc_alloc(void)
{
    return kuz_alloc(GOST3412_128_TAG_CBC);
}

int gost3412_128_cbc_init(gost3412_128_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m,
                          const uint8_t key[32])
{
    int valid = m > 0 && m % GOST3412_128_BLOCK == 0;
    return kuz_init_register(ctx, GOST3412_128_TAG_CBC, decrypt, decrypt, iv, m, key, valid);
}

int gost3412_128_cbc_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return kuz_run(ctx, GOST3412_128_TAG_CBC, bm_cbc, 1, in, out, len);
}

void gost3412_128_cbc_free(gost3412_128_ctx *ctx)
{
    kuz_free(ctx, GOST3412_128_TAG_CBC);
}

/* ---- CFB ---- */

gost3412_128_ctx *gost3412_128_cfb_alloc(void)
{
    return kuz_alloc(GOST3412_128_TAG_CFB);
}

int gost3412_128_cfb_init(gost3412_128_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m,
                          const uint8_t key[32])
{
    return kuz_init_register(ctx, GOST3412_128_TAG_CFB, 0, decrypt, iv, m, key, m >= GOST3412_128_BLOCK);
}

int gost3412_128_cfb_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return kuz_run(ctx, GOST3412_128_TAG_CFB, bm_cfb, 0, in, out, len);
}

void gost3412_128_cfb_free(gost3412_128_ctx *ctx)
{
    kuz_free(ctx, GOST3412_128_TAG_CFB);
}

/* ---- CTR ---- */

gost3412_128_ctx *gost3412_128_ctr_alloc(void)
{
    return kuz_alloc(GOST3412_128_TAG_CTR);
}

int gost3412_128_ctr_init(gost3412_128_ctx *ctx, const uint8_t iv[8], const uint8_t key[32])
{
    if (ctx == NULL || key == NULL || iv == NULL || ctx->tag != GOST3412_128_TAG_CTR)
        return CR_ERR_BAD_OBJECT;
    uint8_t ctr[GOST3412_128_BLOCK] = {0};
    memcpy(ctr, iv, 8);
    bm_clear(&ctx->chain);
    bm_ctr_start(&ctx->chain, ctr, GOST3412_128_BLOCK);
    kuz_set_keys(ctx, 0, key);
    ctx->state = 1;
    return CR_OK;
}

int gost3412_128_ctr_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return kuz_run(ctx, GOST3412_128_TAG_CTR, bm_ctr, 0, in, out, len);
}

void gost3412_128_ctr_free(gost3412_128_ctx *ctx)
{
    kuz_free(ctx, GOST3412_128_TAG_CTR);
}

/* ---- OFB ---- */

gost3412_128_ctx *gost3412_128_ofb_alloc(void)
{
    return kuz_alloc(GOST3412_128_TAG_OFB);
}

int gost3412_128_ofb_init(gost3412_128_ctx *ctx, const uint8_t *iv, uint32_t m, const uint8_t key[32])
{
    int valid = m > 0 && m % GOST3412_128_BLOCK == 0;
    return kuz_init_register(ctx, GOST3412_128_TAG_OFB, 0, 0, iv, m, key, valid);
}

int gost3412_128_ofb_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return kuz_run(ctx, GOST3412_128_TAG_OFB, bm_ofb, 0, in, out, len);
}

void gost3412_128_ofb_free(gost3412_128_ctx *ctx)
{
    kuz_free(ctx, GOST3412_128_TAG_OFB);
}

/* ---- MAC ---- */

gost3412_128_ctx *gost3412_128_mac_alloc(void)
{
    return kuz_alloc(GOST3412_128_TAG_MAC);
}

int gost3412_128_mac_init(gost3412_128_ctx *ctx, const uint8_t key[32])
{
    if (ctx == NULL || key == NULL || ctx->tag != GOST3412_128_TAG_MAC)
        return CR_ERR_BAD_OBJECT;
    kuz_set_keys(ctx, 0, key);
    bm_cipher_t c = kuz_cipher(ctx, 0);
    bm_mac_init(&ctx->mac, &c, KUZ_MAC_RB);
    ctx->state = 1;
    return CR_OK;
}

int gost3412_128_mac_update(gost3412_128_ctx *ctx, const uint8_t *data, int64_t len)
{
    if (len <= 0)
        return CR_OK;
    bm_cipher_t c = kuz_cipher(ctx, 0);
    bm_mac_update(&ctx->mac, &c, data, (size_t)len);
    return CR_OK;
}

int gost3412_128_mac_dofinal(gost3412_128_ctx *ctx, uint8_t mac[8])
{
    if (!kuz_ready(ctx, GOST3412_128_TAG_MAC) || mac == NULL)
        return CR_ERR_BAD_OBJECT;
    uint8_t full[GOST3412_128_BLOCK];
    bm_cipher_t c = kuz_cipher(ctx, 0);
    bm_mac_final(&ctx->mac, &c, full);
    memcpy(mac, full, GOST3412_128_MAC_LEN);
    secure_set(full, 0, sizeof full);
    return CR_OK;
}

void gost3412_128_mac_free(gost3412_128_ctx *ctx)
{
    kuz_free(ctx, GOST3412_128_TAG_MAC);
}
