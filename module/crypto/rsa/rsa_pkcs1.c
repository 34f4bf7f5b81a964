/* PKCS #1 v1.5 signatures and decryption, OAEP decryption and MGF1. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/sha.h"
#include "rsa_internal.h"

const uint8_t LHASH_SHA1[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
const uint8_t LHASH_SHA256[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                  0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                  0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
const uint8_t LHASH_SHA384[48] = {0x38, 0xb0, 0x60, 0xa7, 0x51, 0xac, 0x96, 0x38, 0x4c, 0xd9, 0x32, 0x7e,
                                  0xb1, 0xb1, 0xe3, 0x6a, 0x21, 0xfd, 0xb7, 0x11, 0x14, 0xbe, 0x07, 0x43,
                                  0x4c, 0x0c, 0xc7, 0xbf, 0x63, 0xf6, 0xe1, 0xda, 0x27, 0x4e, 0xde, 0xbf,
                                  0xe7, 0x6f, 0x65, 0xfb, 0xd5, 0x1a, 0xd2, 0xf1, 0x48, 0x98, 0xb9, 0x5b};
const uint8_t LHASH_SHA512[64] = {0xcf, 0x83, 0xe1, 0x35, 0x7e, 0xef, 0xb8, 0xbd, 0xf1, 0x54, 0x28, 0x50, 0xd6,
                                  0x6d, 0x80, 0x07, 0xd6, 0x20, 0xe4, 0x05, 0x0b, 0x57, 0x15, 0xdc, 0x83, 0xf4,
                                  0xa9, 0x21, 0xd3, 0x6c, 0xe9, 0xce, 0x47, 0xd0, 0xd1, 0x3c, 0x5d, 0x85, 0xf2,
                                  0xb0, 0xff, 0x83, 0x18, 0xd2, 0x87, 0x7e, 0xec, 0x2f, 0x63, 0xb9, 0x31, 0xbd,
                                  0x47, 0x41, 0x7a, 0x81, 0xa5, 0x38, 0x32, 0x7a, 0xf9, 0x27, 0xda, 0x3e};

/* DigestInfo prefixes of PKCS #1 (with NULL parameters), followed by the digest itself. */
static const uint8_t DI_SHA1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
static const uint8_t DI_SHA1_NO_NULL[] = {0x30, 0x1f, 0x30, 0x07, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x04, 0x14};
static const uint8_t DI_SHA224[] = {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
static const uint8_t DI_SHA256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
static const uint8_t DI_SHA384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
static const uint8_t DI_SHA512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

#define RSA_MAX_BYTES 512

const uint8_t *rsa_digest_info(int hash_type, int *prefix_len, int *digest_len)
{
    switch (hash_type) {
    case RSA_HASH_SHA1: *prefix_len = sizeof(DI_SHA1); *digest_len = 20; return DI_SHA1;
    case RSA_HASH_SHA224: *prefix_len = sizeof(DI_SHA224); *digest_len = 28; return DI_SHA224;
    case RSA_HASH_SHA256: *prefix_len = sizeof(DI_SHA256); *digest_len = 32; return DI_SHA256;
    case RSA_HASH_SHA384: *prefix_len = sizeof(DI_SHA384); *digest_len = 48; return DI_SHA384;
    case RSA_HASH_SHA512: *prefix_len = sizeof(DI_SHA512); *digest_len = 64; return DI_SHA512;
    default: return NULL;
    }
}

int get_hash_len(int hash_type)
{
    switch (hash_type) {
    case RSA_HASH_SHA1: return 20;
    case RSA_HASH_SHA256: return 32;
    case RSA_HASH_SHA384: return 48;
    case RSA_HASH_SHA512: return 64;
    default: return 0;
    }
}

const uint8_t *oaep_get_lhash(int hash_type)
{
    switch (hash_type) {
    case RSA_HASH_SHA1: return LHASH_SHA1;
    case RSA_HASH_SHA256: return LHASH_SHA256;
    case RSA_HASH_SHA384: return LHASH_SHA384;
    case RSA_HASH_SHA512: return LHASH_SHA512;
    default: return NULL;
    }
}

void mgf(int hash_type, const uint8_t *seed, size_t seed_len, uint8_t *out, size_t out_len)
{
    memset(out, 0, out_len);
    int hlen = get_hash_len(hash_type);
    if (!hlen || out_len == 0)
        return;
    uint8_t *block = malloc(seed_len + 4);
    if (!block)
        return;
    memcpy(block, seed, seed_len);
    size_t blocks = (out_len - 1) / (size_t)hlen + 1, done = 0;
    uint8_t digest[64];
    for (size_t c = 0; c < blocks; c++) {
        block[seed_len] = block[seed_len + 1] = block[seed_len + 2] = 0;
        block[seed_len + 3] = (uint8_t)c;
        rsa_hash(hash_type, block, seed_len + 4, digest);
        size_t take = out_len - done < (size_t)hlen ? out_len - done : (size_t)hlen;
        memcpy(out + done, digest, take);
        done += take;
    }
    secure_set(digest, 0, sizeof(digest));
    secure_set(block, 0, seed_len + 4);
    free(block);
}

int rsa_pkcs1_v15_verify(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len, const uint8_t *signature)
{
    if (ctx->padding != 0 || ctx->len < 16 || ctx->len > RSA_MAX_BYTES)
        return CR_ERR_RSA_INPUT;
    uint8_t em[RSA_MAX_BYTES];
    int rc = rsa_public(ctx, signature, em);
    if (rc == CR_ERR_RSA_INPUT)
        return CR_ERR_SIGNATURE; /* a value not below the modulus is no signature of this key */
    if (rc)
        return rc;
    int len = ctx->len, i = 2;
    if (em[0] != 0 || em[1] != 1)
        return CR_ERR_RSA_PADDING;
    while (i < len && em[i] == 0xFF)
        i++;
    if (i >= len || em[i] != 0)
        return CR_ERR_RSA_PADDING;
    const uint8_t *T = em + i + 1;
    int t = len - i - 1;
    const uint8_t *prefix = NULL;
    int prefix_len = 0, digest_len = 0;
    if (hash_type == RSA_HASH_SHA1 && t == 33) {
        prefix = DI_SHA1_NO_NULL;
        prefix_len = sizeof(DI_SHA1_NO_NULL);
        digest_len = 20;
    } else if (hash_type >= RSA_HASH_SHA1 && hash_type <= RSA_HASH_SHA512) {
        prefix = rsa_digest_info(hash_type, &prefix_len, &digest_len);
        if (t != prefix_len + digest_len)
            return CR_ERR_RSA_PADDING;
    } else if (hash_type == RSA_HASH_NONE && t == hash_len) {
        return memcmp(T, hash, (size_t)t) == 0 ? 0 : CR_ERR_SIGNATURE;
    } else {
        return CR_ERR_RSA_PADDING;
    }
    if (hash_len != digest_len || memcmp(T, prefix, (size_t)prefix_len) != 0 ||
        memcmp(T + prefix_len, hash, (size_t)digest_len) != 0)
        return CR_ERR_SIGNATURE;
    return 0;
}

int _rsa_pkcs1_verify(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len, const uint8_t *signature)
{
    if (!ctx || ctx->tag != RSA_CTX_TAG)
        return CR_ERR_BAD_OBJECT;
    return rsa_pkcs1_v15_verify(ctx, hash_type, hash, hash_len, signature);
}

int _rsa_pkcs1_v15_sign(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len, uint8_t *out)
{
    if (ctx->padding != 0 || hash_type < 0 || hash_type > RSA_HASH_SHA512 || hash_type == 1 || hash_type == 2 ||
        ctx->len > RSA_MAX_BYTES)
        return CR_ERR_RSA_INPUT;
    const uint8_t *prefix = NULL;
    int prefix_len = 0, digest_len = hash_len;
    if (hash_type != RSA_HASH_NONE) {
        prefix = rsa_digest_info(hash_type, &prefix_len, &digest_len);
        if (hash_len != digest_len)
            return CR_ERR_RSA_INPUT;
    }
    int len = ctx->len, tlen = prefix_len + digest_len;
    if (hash_len < 0 || len < tlen + 11)
        return CR_ERR_RSA_INPUT;
    uint8_t em[RSA_MAX_BYTES];
    em[0] = 0;
    em[1] = 1;
    memset(em + 2, 0xFF, (size_t)(len - 3 - tlen));
    em[len - tlen - 1] = 0;
    if (prefix_len)
        memcpy(em + len - tlen, prefix, (size_t)prefix_len);
    memcpy(em + len - digest_len, hash, (size_t)digest_len);
    int rc = rsa_private(ctx, em, out);
    secure_set(em, 0, sizeof(em));
    return rc;
}

int _rsa_pkcs1_sign(rsa_ctx *ctx, int hash_type, const uint8_t *hash, int hash_len, uint8_t *out)
{
    if (!ctx || ctx->tag != RSA_CTX_TAG)
        return CR_ERR_BAD_OBJECT;
    return _rsa_pkcs1_v15_sign(ctx, hash_type, hash, hash_len, out);
}

int rsa_pkcs1_v15_decrypt(rsa_ctx *ctx, const uint8_t *in, uint8_t *out, size_t *out_len)
{
    if (ctx->padding != 0 || ctx->len < 16 || ctx->len > RSA_MAX_BYTES)
        return CR_ERR_RSA_INPUT;
    uint8_t em[RSA_MAX_BYTES];
    int rc = rsa_private(ctx, in, em);
    if (rc)
        return rc;
    int len = ctx->len;
    /* scan the whole block whatever it holds, so that the time does not tell where it failed */
    int bad = (em[0] != 0) | (em[1] != 2);
    int sep = 0;
    for (int i = 2; i < len; i++)
        if (!sep && em[i] == 0)
            sep = i;
    /* At least eight padding bytes (the separator at index 10 or later): a shorter padding leaves
     * the block open to forgery by a caller who chooses it. */
    bad |= sep < 10;
    if (bad) {
        secure_set(em, 0, sizeof(em));
        return CR_ERR_RSA_PADDING;
    }
    size_t mlen = (size_t)(len - sep - 1), cap = out_len ? *out_len : 0;
    if (cap < mlen)
        rc = CR_ERR_BUFFER_SMALL;
    else {
        memcpy(out, em + sep + 1, mlen);
        *out_len = mlen;
    }
    secure_set(em, 0, sizeof(em));
    return rc;
}

int _rsa_pkcs1_decrypt(rsa_ctx *ctx, const uint8_t *in, uint8_t *out, size_t *out_len)
{
    if (!ctx || ctx->tag != RSA_CTX_TAG)
        return CR_ERR_BAD_OBJECT;
    return rsa_pkcs1_v15_decrypt(ctx, in, out, out_len);
}

int _rsa_decrypt_oaep(rsa_ctx *ctx, int hash_type, const uint8_t *in, uint8_t *out, size_t *out_len)
{
    int hlen = get_hash_len(hash_type);
    const uint8_t *lhash = oaep_get_lhash(hash_type);
    if (!hlen || !lhash || !ctx)
        return CR_ERR_RSA_INPUT;
    int len = ctx->len;
    if (len < 2 * hlen + 2 || len > RSA_MAX_BYTES)
        return len > RSA_MAX_BYTES ? CR_ERR_RSA_INPUT : CR_ERR_BLOCK_LENGTH;
    size_t dblen = (size_t)(len - hlen - 1);
    uint8_t *em = calloc(1, (size_t)len), *seed = calloc(1, (size_t)hlen), *db = calloc(1, dblen),
            *mask = calloc(1, dblen);
    int rc = 0;
    if (!em || !seed || !db || !mask) {
        rc = CR_ERR_MEMORY;
        goto cleanup;
    }
    if (rsa_private(ctx, in, em) != 0)
        memset(em, 0, (size_t)len);
    mgf(hash_type, em + 1 + hlen, dblen, mask, (size_t)hlen);
    for (int i = 0; i < hlen; i++)
        seed[i] = em[1 + i] ^ mask[i];
    mgf(hash_type, seed, (size_t)hlen, mask, dblen);
    for (size_t i = 0; i < dblen; i++)
        db[i] = em[1 + hlen + i] ^ mask[i];
    /* Every check runs over the whole block and they are judged together, so neither the answer nor
     * its timing tells an attacker which part of the padding was wrong. Between the label hash and
     * the message only zero bytes may stand, then 0x01. */
    unsigned bad = em[0];
    for (int i = 0; i < hlen; i++)
        bad |= (unsigned)(db[i] ^ lhash[i]);
    size_t i = 0;
    unsigned found = 0;
    for (size_t k = (size_t)hlen; k < dblen; k++) {
        unsigned first = !found && db[k] != 0;
        if (first) {
            i = k;
            bad |= (unsigned)(db[k] ^ 0x01);
        }
        found |= first;
    }
    bad |= !found;
    if (bad) {
        rc = CR_ERR_RSA_INPUT;
        goto cleanup;
    }
    size_t mlen = dblen - i - 1;
    if (!out_len || *out_len < mlen) {
        if (out_len)
            *out_len = mlen;
        rc = CR_ERR_BUFFER_SMALL;
        goto cleanup;
    }
    memcpy(out, db + i + 1, mlen);
    *out_len = mlen;
cleanup:
    if (em)
        secure_set(em, 0, (size_t)len);
    if (seed)
        secure_set(seed, 0, (size_t)hlen);
    if (db)
        secure_set(db, 0, dblen);
    if (mask)
        secure_set(mask, 0, dblen);
    free(em);
    free(seed);
    free(db);
    free(mask);
    return rc;
}
