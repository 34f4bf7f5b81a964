/* AES context kinds ECB, CBC, CFB, CTR and OFB. The chaining value, counter and keystream
 * position live in the context, so a multi-part operation continues where the last call ended. */
#include <stdlib.h>
#include <string.h>

#include "aes_core.h"
#include "blockmode.h"
#include "modcrypto/aes.h"

struct aes_ctx {
    uint64_t tag;
    uint32_t direction;    /* 0 encrypt, 1 decrypt (ECB, CBC) */
    uint32_t state;        /* 0 after alloc, 1 after init */
    uint32_t cfb_decrypt;
    uint32_t key_bits;
    aes_keys_t keys;       /* encryption schedule, or the inverse one for decrypting ECB and CBC */
    bm_state_t chain;
};

static aes_ctx *aes_alloc(uint32_t tag)
{
    aes_ctx *ctx = calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = tag;
    return ctx;
}

static void aes_free(aes_ctx *ctx, uint32_t tag)
{
    if (ctx == NULL || ctx->tag != tag)
        return;
    bm_clear(&ctx->chain);
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}

aes_ctx *ecb_aes_alloc(void) { return aes_alloc(AES_TAG_ECB); }
aes_ctx *cbc_aes_alloc(void) { return aes_alloc(AES_TAG_CBC); }
aes_ctx *cfb_aes_alloc(void) { return aes_alloc(AES_TAG_CFB); }
aes_ctx *ctr_aes_alloc(void) { return aes_alloc(AES_TAG_CTR); }
aes_ctx *ofb_aes_alloc(void) { return aes_alloc(AES_TAG_OFB); }

void ecb_aes_free(aes_ctx *ctx) { aes_free(ctx, AES_TAG_ECB); }
void cbc_aes_free(aes_ctx *ctx) { aes_free(ctx, AES_TAG_CBC); }
void cfb_aes_free(aes_ctx *ctx) { aes_free(ctx, AES_TAG_CFB); }
void ctr_aes_free(aes_ctx *ctx) { aes_free(ctx, AES_TAG_CTR); }
void ofb_aes_free(aes_ctx *ctx) { aes_free(ctx, AES_TAG_OFB); }

/* Common init: checks, schedule for the direction, IV register (NULL iv: none). */
static int aes_ctx_setup(aes_ctx *ctx, uint32_t tag, const uint8_t *iv, int needs_iv, const uint8_t *key,
                    uint32_t key_len, int direction, int decrypt_schedule)
{
    if (ctx == NULL || ctx->tag != tag || key == NULL || (needs_iv && iv == NULL))
        return CR_ERR_BAD_OBJECT;
    if (key_len != 16 && key_len != 24 && key_len != 32)
        return CR_ERR_KEY_TYPE;
    if (direction != 0 && direction != 1)
        return CR_ERR_BAD_OBJECT;
    ctx->state = 0;
    if (needs_iv) {
        int rc = bm_set_register(&ctx->chain, iv, AES_BLOCK);
        if (rc != CR_OK)
            return rc;
    } else {
        bm_clear(&ctx->chain);
    }
    if (decrypt_schedule)
        aes_setkey_dec(&ctx->keys, key, key_len);
    else
        aes_setkey_enc(&ctx->keys, key, key_len);
    ctx->direction = (uint32_t)direction;
    ctx->key_bits = key_len * 8;
    ctx->chain.decrypt = (uint32_t)direction;
    ctx->chain.segment = AES_BLOCK;
    ctx->state = 1;
    return CR_OK;
}

int ecb_aes_init(aes_ctx *ctx, const uint8_t *key, uint32_t key_len, int direction)
{
    return aes_ctx_setup(ctx, AES_TAG_ECB, NULL, 0, key, key_len, direction, direction == 1);
}

int cbc_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len, int direction)
{
    return aes_ctx_setup(ctx, AES_TAG_CBC, iv, 1, key, key_len, direction, direction == 1);
}

int cfb_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len, int direction)
{
    int rc = aes_ctx_setup(ctx, AES_TAG_CFB, iv, 1, key, key_len, direction, 0);
    if (rc == CR_OK)
        ctx->cfb_decrypt = (uint32_t)direction;
    return rc;
}

int cfb64_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len, int direction)
{
    int rc = cfb_aes_init(ctx, iv, key, key_len, direction);
    if (rc == CR_OK)
        ctx->chain.segment = 8;
    return rc;
}

int ctr_aes_init(aes_ctx *ctx, const uint8_t counter[16], const uint8_t *key, uint32_t key_len)
{
    if (counter == NULL)
        return CR_ERR_BAD_OBJECT;
    int rc = aes_ctx_setup(ctx, AES_TAG_CTR, NULL, 0, key, key_len, 0, 0);
    if (rc == CR_OK)
        bm_ctr_start(&ctx->chain, counter, AES_BLOCK);
    return rc;
}

int ofb_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len)
{
    return aes_ctx_setup(ctx, AES_TAG_OFB, iv, 1, key, key_len, 0, 0);
}

static bm_cipher_t aes_cipher(const aes_ctx *ctx, int decrypting)
{
    bm_cipher_t c = {AES_BLOCK, decrypting ? aes_decrypt_blocks : aes_encrypt_blocks, &ctx->keys};
    return c;
}

/* Checks the context and the length, then runs the mode; ECB and CBC decrypt with the inverse
 * cipher, the feedback and counter modes always encrypt. */
static int aes_run(aes_ctx *ctx, uint32_t tag, bm_mode_fn mode, int whole_blocks, const uint8_t *in,
                   uint8_t *out, uint32_t len)
{
    if (ctx == NULL || ctx->tag != tag || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (whole_blocks && len % AES_BLOCK != 0)
        return CR_ERR_BLOCK_LENGTH;
    bm_cipher_t c = aes_cipher(ctx, whole_blocks && ctx->direction == 1);
    mode(&c, &ctx->chain, in, out, len);
    return CR_OK;
}

int ecb_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return aes_run(ctx, AES_TAG_ECB, bm_ecb, 1, in, out, len);
}

int cbc_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return aes_run(ctx, AES_TAG_CBC, bm_cbc, 1, in, out, len);
}

int cfb_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return aes_run(ctx, AES_TAG_CFB, bm_cfb, 0, in, out, len);
}

int ctr_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return aes_run(ctx, AES_TAG_CTR, bm_ctr, 0, in, out, len);
}

int ofb_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    return aes_run(ctx, AES_TAG_OFB, bm_ofb, 0, in, out, len);
}

int aes_block_crypt(aes_ctx *ctx, const uint8_t in[16], uint8_t out[16])
{
    if (ctx == NULL || ctx->state != 1 || in == NULL || out == NULL)
        return CR_ERR_BAD_OBJECT;
    int decrypting = (ctx->tag == AES_TAG_ECB || ctx->tag == AES_TAG_CBC) && ctx->direction == 1;
    bm_cipher_t c = aes_cipher(ctx, decrypting);
    c.fn(c.keys, in, out, 1);
    return CR_OK;
}
