/* HMAC (RFC 2104) over the library's hash functions, selected by HMAC number through a table of
 * adapters that give every hash family one shape. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/gost28147.h"
#include "modcrypto/gost3411.h"
#include "modcrypto/mac.h"
#include "modcrypto/md.h"
#include "modcrypto/sha.h"
#include "modcrypto/streebog.h"

typedef struct hm_hash {
    uint32_t block;     /* B */
    uint32_t out;       /* n */
    void *(*alloc)(void);
    int (*init)(void *ctx, const uint8_t *sbox);
    int (*update)(void *ctx, const uint8_t *data, uint32_t len);
    int (*dofinal)(void *ctx, uint8_t *out);
    void (*release)(void *ctx);
} hm_hash_t;

struct h_mac_ctx {
    uint32_t tag;
    const hm_hash_t *hash;
    void *hash_ctx;
    uint8_t *ipad;
    uint8_t *opad;
    uint32_t block;
    uint32_t out;
    uint32_t initialised;
};

/* Adapters of the families whose init takes no argument. */
#define HM_PLAIN(NAME, PFX)                                                                           \
    static void *hm_##NAME##_alloc(void) { return PFX##_alloc(); }                                    \
    static int hm_##NAME##_init(void *c, const uint8_t *sbox)                                         \
    {                                                                                                 \
        (void)sbox;                                                                                   \
        return PFX##_init(c);                                                                         \
    }                                                                                                 \
    static int hm_##NAME##_update(void *c, const uint8_t *d, uint32_t n) { return PFX##_update(c, d, (int32_t)n); } \
    static int hm_##NAME##_final(void *c, uint8_t *o) { return PFX##_dofinal(c, o); }                 \
    static void hm_##NAME##_free(void *c) { PFX##_free(c); }

HM_PLAIN(md2, md_2)
HM_PLAIN(md5, md_5)
HM_PLAIN(sha1, sha_1)
HM_PLAIN(sha224, sha_224)
HM_PLAIN(sha256, sha_256)
HM_PLAIN(sha384, sha_384)
HM_PLAIN(sha512, sha_512)

static void *hm_gost94_alloc(void) { return gost3411_alloc(); }
static int hm_gost94_init(void *c, const uint8_t *sbox)
{
    static const uint8_t zero_start[32] = {0};
    /* Without a table given, the CryptoPro hash parameter set. */
    return gost3411_init(c, sbox != NULL ? sbox : gost_hash_sboxes[CR_PARAM_SBOX_R3411_CRYPTOPRO], zero_start);
}
static int hm_gost94_update(void *c, const uint8_t *d, uint32_t n) { return gost3411_update(c, d, n); }
/* The HMAC works on the digest as a byte string, least significant byte first, the order the
 * digest object hands out (and other implementations exchange). */
static int hm_gost94_final(void *c, uint8_t *o) { return gost3411_dofinal_le(c, o); }
static void hm_gost94_free(void *c) { gost3411_free(c); }

static void *hm_streebog_alloc(void) { return gost3411_2012_alloc(); }
static int hm_streebog256_init(void *c, const uint8_t *sbox)
{
    (void)sbox;
    return gost3411_2012_init(c, 0);
}
static int hm_streebog512_init(void *c, const uint8_t *sbox)
{
    (void)sbox;
    return gost3411_2012_init(c, 1);
}
static int hm_streebog_update(void *c, const uint8_t *d, uint32_t n) { return gost3411_2012_update(c, d, n); }
static int hm_streebog_final(void *c, uint8_t *o) { return gost3411_2012_dofinal(c, o); }
static void hm_streebog_free(void *c) { gost3411_2012_free(c); }

#define HM_ROW(B, N, NAME, INIT) {B, N, hm_##NAME##_alloc, INIT, hm_##NAME##_update, hm_##NAME##_final, hm_##NAME##_free}

/* Index: HMAC number 1..10. */
static const hm_hash_t hm_hashes[11] = {
    {0, 0, NULL, NULL, NULL, NULL, NULL},
    HM_ROW(16, 16, md2, hm_md2_init),
    HM_ROW(64, 16, md5, hm_md5_init),
    HM_ROW(64, 20, sha1, hm_sha1_init),
    HM_ROW(64, 28, sha224, hm_sha224_init),
    HM_ROW(64, 32, sha256, hm_sha256_init),
    HM_ROW(128, 48, sha384, hm_sha384_init),
    HM_ROW(128, 64, sha512, hm_sha512_init),
    HM_ROW(32, 32, gost94, hm_gost94_init),
    HM_ROW(64, 32, streebog, hm_streebog256_init),
    HM_ROW(64, 64, streebog, hm_streebog512_init),
};

h_mac_ctx *h_mac_alloc(void)
{
    h_mac_ctx *ctx = calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = H_MAC_TAG;
    return ctx;
}

/* Releases what an init set up (pads and hash context), keeping the tag. */
static void h_mac_release_parts(h_mac_ctx *ctx)
{
    if (ctx->hash_ctx != NULL)
        ctx->hash->release(ctx->hash_ctx);
    if (ctx->ipad != NULL) {
        secure_set(ctx->ipad, 0, ctx->block);
        free(ctx->ipad);
    }
    if (ctx->opad != NULL) {
        secure_set(ctx->opad, 0, ctx->block);
        free(ctx->opad);
    }
    ctx->hash_ctx = NULL;
    ctx->ipad = ctx->opad = NULL;
    ctx->initialised = 0;
}

int h_mac_init(h_mac_ctx *ctx, int number, const uint8_t *key, uint32_t key_len, const uint8_t *sbox)
{
    uint8_t *scratch = NULL;
    int rc;
    if (ctx == NULL || ctx->tag != H_MAC_TAG)
        return CR_ERR_BAD_OBJECT;
    h_mac_release_parts(ctx);
    if (number < 1 || number > 10)
        return CR_ERR_ALGORITHM;
    const hm_hash_t *h = &hm_hashes[number];
    ctx->hash = h;
    ctx->block = h->block;
    ctx->out = h->out;
    scratch = malloc(h->out);
    ctx->ipad = malloc(h->block);
    ctx->opad = malloc(h->block);
    if (scratch == NULL || ctx->ipad == NULL || ctx->opad == NULL) {
        rc = CR_ERR_MEMORY;
        goto out;
    }
    memset(ctx->ipad, 0x36, h->block);
    memset(ctx->opad, 0x5C, h->block);
    ctx->hash_ctx = h->alloc();
    if (ctx->hash_ctx == NULL) {
        rc = CR_ERR_MEMORY;
        goto out;
    }
    rc = h->init(ctx->hash_ctx, sbox);
    if (rc != CR_OK)
        goto out;
    if (key_len > h->block) {
        /* A long key is replaced by its hash. */
        if ((rc = h->update(ctx->hash_ctx, key, key_len)) != CR_OK || (rc = h->dofinal(ctx->hash_ctx, scratch)) != CR_OK)
            goto out;
        key = scratch;
        key_len = h->out;
    }
    for (uint32_t i = 0; i < key_len; i++) {
        ctx->ipad[i] ^= key[i];
        ctx->opad[i] ^= key[i];
    }
    rc = h->update(ctx->hash_ctx, ctx->ipad, h->block);
    if (rc == CR_OK)
        ctx->initialised = 1;
out:
    if (scratch != NULL) {
        secure_set(scratch, 0, h->out);
        free(scratch);
    }
    if (rc != CR_OK)
        h_mac_release_parts(ctx);
    return rc;
}

int h_mac_update(h_mac_ctx *ctx, const uint8_t *data, uint32_t len)
{
    if (ctx == NULL || ctx->tag != H_MAC_TAG || !ctx->initialised)
        return CR_ERR_BAD_OBJECT;
    return ctx->hash->update(ctx->hash_ctx, data, len);
}

int h_mac_dofinal(h_mac_ctx *ctx, uint8_t *out)
{
    if (ctx == NULL || ctx->tag != H_MAC_TAG || !ctx->initialised)
        return CR_ERR_BAD_OBJECT;
    uint32_t total = ctx->block + ctx->out;
    uint8_t *work = malloc(total);
    if (work == NULL)
        return CR_ERR_MEMORY;
    int rc = ctx->hash->dofinal(ctx->hash_ctx, work + ctx->block);
    if (rc == CR_OK) {
        memcpy(work, ctx->opad, ctx->block);
        rc = ctx->hash->update(ctx->hash_ctx, work, total);
        if (rc == CR_OK)
            rc = ctx->hash->dofinal(ctx->hash_ctx, out);
    }
    secure_set(work, 0, total);
    free(work);
    return rc;
}

int h_mac_len(const h_mac_ctx *ctx, uint32_t *len)
{
    *len = ctx->out;
    return CR_OK;
}

void h_mac_free(h_mac_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != H_MAC_TAG)
        return;
    h_mac_release_parts(ctx);
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}

int h_mac_compute(int number, const uint8_t *key, uint32_t key_len, const uint8_t *sbox, const uint8_t *data,
                  uint32_t len, uint8_t *out)
{
    h_mac_ctx *ctx = h_mac_alloc();
    if (ctx == NULL)
        return CR_ERR_MEMORY;
    int rc = h_mac_init(ctx, number, key, key_len, sbox);
    if (rc == CR_OK)
        rc = h_mac_update(ctx, data, len);
    if (rc == CR_OK)
        rc = h_mac_dofinal(ctx, out);
    h_mac_free(ctx);
    return rc;
}

void hmac_func(int number, const uint8_t *data, uint32_t len, const uint8_t *key, uint32_t key_len, uint8_t *out,
               uint32_t *out_len)
{
    if (h_mac_compute(number, key, key_len, NULL, data, len, out) == CR_OK && out_len != NULL &&
        number >= HMAC_MD2 && number <= HMAC_GOST3411_2012_512)
        *out_len = hm_hashes[number].out;
}
