/* Triple-DES context kinds ECB, CBC, CFB, CTR and OFB; the chaining state stays in the context
 * between calls. */
#include <stdlib.h>

#include "blockmode.h"
#include "des3_core.h"
#include "modcrypto/des3.h"

struct tdes_ctx {
    uint64_t tag;
    uint32_t direction;    /* 0 encrypt, 1 decrypt (ECB, CBC, CFB) */
    uint32_t state;        /* 0 after alloc, 1 after init */
    tdes_keys_t keys;
    bm_state_t chain;
};

static tdes_ctx *tdes_alloc(uint32_t tag)
{
    tdes_ctx *ctx = calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = tag;
    return ctx;
}

static void tdes_free(tdes_ctx *ctx, uint32_t tag)
{
    if (ctx == NULL || ctx->tag != tag)
        return;
    bm_clear(&ctx->chain);
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}

tdes_ctx *tdes_ecb_alloc(void) { return tdes_alloc(TDES_TAG_ECB); }
tdes_ctx *tdes_cbc_alloc(void) { return tdes_alloc(TDES_TAG_CBC); }
tdes_ctx *tdes_cfb_alloc(void) { return tdes_alloc(TDES_TAG_CFB); }
tdes_ctx *tdes_ctr_alloc(void) { return tdes_alloc(TDES_TAG_CTR); }
tdes_ctx *tdes_ofb_alloc(void) { return tdes_alloc(TDES_TAG_OFB); }

void tdes_ecb_free(tdes_ctx *ctx) { tdes_free(ctx, TDES_TAG_ECB); }
void tdes_cbc_free(tdes_ctx *ctx) { tdes_free(ctx, TDES_TAG_CBC); }
void tdes_cfb_free(tdes_ctx *ctx) { tdes_free(ctx, TDES_TAG_CFB); }
void tdes_ctr_free(tdes_ctx *ctx) { tdes_free(ctx, TDES_TAG_CTR); }
void tdes_ofb_free(tdes_ctx *ctx) { tdes_free(ctx, TDES_TAG_OFB); }

static int tdes_ctx_setup(tdes_ctx *ctx, uint32_t tag, const uint8_t *iv, int needs_iv, const uint8_t *key,
                     int direction, int decrypt_schedule)
{
    if (ctx == NULL || ctx->tag != tag || key == NULL || (needs_iv && iv == NULL))
        return CR_ERR_BAD_OBJECT;
    if (direction != 0 && direction != 1)
        return CR_ERR_BAD_OBJECT;
    ctx->state = 0;
    if (needs_iv) {
        int rc = bm_set_register(&ctx->chain, iv, TDES_BLOCK);
        if (rc != CR_OK)
            return rc;
    } else {
        bm_clear(&ctx->chain);
    }
    if (decrypt_schedule)
        tdes_set3key_dec(&ctx->keys, key);
    else
        tdes_set3key_enc(&ctx->keys, key);
    ctx->direction = (uint32_t)direction;
    ctx->chain.decrypt = (uint32_t)direction;
    ctx->chain.segment = TDES_BLOCK;
    ctx->state = 1;
    return CR_OK;
}

int tdes_ecb_init(tdes_ctx *ctx, const uint8_t key[24], int direction)
{
    return tdes_ctx_setup(ctx, TDES_TAG_ECB, NULL, 0, key, direction, direction == 1);
}

int tdes_cbc_init(tdes_ctx *ctx, const uint8_t iv[8], const uint8_t key[24], int direction)
{
    return tdes_ctx_setup(ctx, TDES_TAG_CBC, iv, 1, key, direction, direction == 1);
}

int tdes_cfb_init(tdes_ctx *ctx, const uint8_t iv[8], const uint8_t key[24], int direction)
{
    return tdes_ctx_setup(ctx, TDES_TAG_CFB, iv, 1, key, direction, 0);
}

int tdes_ctr_init(tdes_ctx *ctx, const uint8_t counter[8], const uint8_t key[24])
{
    if (counter == NULL)
        return CR_ERR_BAD_OBJECT;
    int rc = tdes_ctx_setup(ctx, TDES_TAG_CTR, NULL, 0, key, 0, 0);
    if (rc == CR_OK)
        bm_ctr_start(&ctx->chain, counter, TDES_BLOCK);
    return rc;
}

int tdes_ofb_init(tdes_ctx *ctx, const uint8_t iv[8], const uint8_t key[24])
{
    return tdes_ctx_setup(ctx, TDES_TAG_OFB, iv, 1, key, 0, 0);
}

static int tdes_run(tdes_ctx *ctx, uint32_t tag, bm_mode_fn mode, int whole_blocks, const uint8_t *in,
                    uint8_t *out, uint32_t len)
{
    if (ctx == NULL || ctx->tag != tag || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (whole_blocks && len % TDES_BLOCK != 0)
        return CR_ERR_BLOCK_LENGTH;
    bm_cipher_t c = {TDES_BLOCK, tdes_crypt_blocks, &ctx->keys};
    mode(&c, &ctx->chain, in, out, len);
    return CR_OK;
}

int tdes_ecb_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return tdes_run(ctx, TDES_TAG_ECB, bm_ecb, 1, in, out, len);
}

int tdes_cbc_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return tdes_run(ctx, TDES_TAG_CBC, bm_cbc, 1, in, out, len);
}

int tdes_cfb_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return tdes_run(ctx, TDES_TAG_CFB, bm_cfb, 0, in, out, len);
}

int tdes_ctr_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return tdes_run(ctx, TDES_TAG_CTR, bm_ctr, 0, in, out, len);
}

int tdes_ofb_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return tdes_run(ctx, TDES_TAG_OFB, bm_ofb, 0, in, out, len);
}

int tdes_block_crypt(tdes_ctx *ctx, const uint8_t in[8], uint8_t out[8])
{
    if (ctx == NULL || ctx->state != 1 || in == NULL || out == NULL)
        return CR_ERR_BAD_OBJECT;
    tdes_crypt_blocks(&ctx->keys, in, out, 1);
    return CR_OK;
}
