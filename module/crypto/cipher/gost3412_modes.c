/* GOST R 34.13-2015 modes (ECB, CBC, CFB, CTR, OFB, MAC) of the GOST R 34.12-2015 ciphers. */
#include "gost3412_modes.h"

#include <stdlib.h>
#include <string.h>

g3412_ctx_t *g3412_alloc(uint32_t tag)
{
    g3412_ctx_t *ctx = calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = tag;
    return ctx;
}

void g3412_free(g3412_ctx_t *ctx, uint32_t tag)
{
    if (ctx == NULL || ctx->tag != tag)
        return;
    bm_clear(&ctx->chain);
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}

static bm_cipher_t g3412_cipher(const g3412_family_t *f, const g3412_ctx_t *ctx, int decrypting)
{
    bm_cipher_t c = {f->n, decrypting ? f->dec : f->enc, &ctx->keys};
    return c;
}

int g3412_ecb_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, int decrypt, const uint8_t *key)
{
    if (ctx == NULL || key == NULL || ctx->tag != tag)
        return CR_ERR_BAD_OBJECT;
    ctx->chain.decrypt = decrypt ? 1 : 0;
    f->set_keys(&ctx->keys, ctx->chain.decrypt, key);
    ctx->state = 1;
    return CR_OK;
}

int g3412_register_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, int decrypt_keys, int decrypt,
                        const uint8_t *iv, uint32_t m, const uint8_t *key, int valid_m)
{
    if (ctx == NULL || key == NULL || iv == NULL || ctx->tag != tag || !valid_m)
        return CR_ERR_BAD_OBJECT;
    int rc = bm_set_register(&ctx->chain, iv, m);
    if (rc != CR_OK) {
        ctx->state = 0; /* a context without its register is unusable */
        return rc;
    }
    ctx->chain.decrypt = decrypt ? 1 : 0;
    ctx->chain.segment = f->n;
    f->set_keys(&ctx->keys, decrypt_keys, key);
    ctx->state = 1;
    return CR_OK;
}

int g3412_ctr_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, const uint8_t *iv, const uint8_t *key)
{
    if (ctx == NULL || key == NULL || iv == NULL || ctx->tag != tag)
        return CR_ERR_BAD_OBJECT;
    uint8_t ctr[BM_MAX_BLOCK] = {0};
    memcpy(ctr, iv, f->n / 2);
    bm_clear(&ctx->chain);
    bm_ctr_start(&ctx->chain, ctr, f->n);
    f->set_keys(&ctx->keys, 0, key);
    ctx->state = 1;
    return CR_OK;
}

/* Whole-block modes refuse lengths that are not a multiple of the block (and 0, except for an
 * ECB that accepts it); the stream modes refuse 0. ECB and CBC decrypt with the decrypting
 * schedule, the other modes always encrypt. */
int g3412_run(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, bm_mode_fn mode, int whole_blocks,
              const uint8_t *in, uint8_t *out, uint32_t len)
{
    if (ctx->tag != tag || ctx->state != 1 || in == NULL || out == NULL)
        return CR_ERR_BAD_OBJECT;
    if (bm_overlap(in, out, len))
        return CR_ERR_OVERLAP;
    if (whole_blocks) {
        int empty_ok = mode == bm_ecb && f->ecb_accepts_empty;
        if (len % f->n != 0 || (len == 0 && !empty_ok))
            return CR_ERR_BLOCK_LENGTH;
    } else if (len == 0) {
        return CR_ERR_BAD_OBJECT;
    }
    bm_cipher_t c = g3412_cipher(f, ctx, whole_blocks && ctx->chain.decrypt);
    mode(&c, &ctx->chain, in, out, len);
    return CR_OK;
}

int g3412_mac_init(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, const uint8_t *key)
{
    if (ctx == NULL || key == NULL || ctx->tag != tag)
        return CR_ERR_BAD_OBJECT;
    f->set_keys(&ctx->keys, 0, key);
    bm_cipher_t c = g3412_cipher(f, ctx, 0);
    bm_mac_init(&ctx->mac, &c, f->rb);
    ctx->state = 1;
    return CR_OK;
}

/* Checks neither tag nor state: the MAC object calls it only on contexts it initialised. */
int g3412_mac_update(const g3412_family_t *f, g3412_ctx_t *ctx, const uint8_t *data, int64_t len)
{
    if (len <= 0)
        return CR_OK;
    bm_cipher_t c = g3412_cipher(f, ctx, 0);
    bm_mac_update(&ctx->mac, &c, data, (size_t)len);
    return CR_OK;
}

int g3412_mac_dofinal(const g3412_family_t *f, g3412_ctx_t *ctx, uint32_t tag, uint8_t *mac)
{
    if (ctx->tag != tag || ctx->state != 1 || mac == NULL)
        return CR_ERR_BAD_OBJECT;
    uint8_t full[BM_MAX_BLOCK];
    bm_cipher_t c = g3412_cipher(f, ctx, 0);
    bm_mac_final(&ctx->mac, &c, full);
    memcpy(mac, full, f->mac_len);
    secure_set(full, 0, sizeof full);
    return CR_OK;
}
