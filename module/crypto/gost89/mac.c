/* GOST 28147-89 MAC (imitovstavka, 32 bits) with optional CryptoPro key meshing every 1 KiB.
 * No block is appended to short messages. */
#include "gost89_util.h"

#include <stdlib.h>

MODCRYPTO_API gost28147_mac_ctx *gost28147_mac_alloc(void)
{
    gost28147_mac_ctx *ctx = (gost28147_mac_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = GOST28147_TAG_MAC;
    return ctx;
}

MODCRYPTO_API int gost28147_mac_init(gost28147_mac_ctx *ctx, const uint8_t sbox[128], const uint8_t key[32],
                                     int meshing)
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_MAC)
        return CR_ERR_BAD_OBJECT;
    gost28147_key_schedule(key, KEY_ORDER_MAC, 16, ctx->mac_keys);
    gost28147_key_schedule(key, KEY_ORDER_DECRYPT, 32, ctx->dec_keys);
    sbox_expand(sbox, ctx->sbox);
    ctx->pos = 0;
    memset(ctx->acc, 0, sizeof ctx->acc);
    ctx->meshing = meshing ? 1 : 0;
    ctx->mesh_count = 0;
    ctx->state = 1;
    return CR_OK;
}

static void mac_block_step(gost28147_mac_ctx *ctx)
{
    uint32_t w[2];
    if (ctx->meshing && ctx->mesh_count >= GOST28147_MESHING_BYTES) {
        gost89_mesh_key(NULL, ctx->dec_keys, ctx->mac_keys, ctx->sbox);
        ctx->mesh_count = 0;
    }
    w[0] = gost89_load32(ctx->acc);
    w[1] = gost89_load32(ctx->acc + 4);
    base_cycle8(w, w, ctx->mac_keys, 64, ctx->sbox, NULL);
    gost89_store32(ctx->acc, w[0]);
    gost89_store32(ctx->acc + 4, w[1]);
    ctx->mesh_count += 8;
}

MODCRYPTO_API int gost28147_mac_update(gost28147_mac_ctx *ctx, const uint8_t *data, uint32_t len)
{
    uint32_t i;
    if (ctx == NULL || ctx->tag != GOST28147_TAG_MAC || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    for (i = 0; i < len; i++) {
        ctx->acc[ctx->pos++] ^= data[i];
        if (ctx->pos == 8) {
            mac_block_step(ctx);
            ctx->pos = 0;
        }
    }
    return CR_OK;
}

MODCRYPTO_API int gost28147_mac_dofinal(gost28147_mac_ctx *ctx, uint8_t mac[4])
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_MAC || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (ctx->pos != 0) {
        mac_block_step(ctx);
        ctx->pos = 0;
    }
    memcpy(mac, ctx->acc, 4);
    secure_set(ctx->acc, 0, sizeof ctx->acc);
    return CR_OK;
}

MODCRYPTO_API void gost28147_mac_free(gost28147_mac_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_MAC)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
