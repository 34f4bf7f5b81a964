/* The digest object: a registered handle (context class 2) that dispatches to the hash
 * families by algorithm id. */
#include "modcrypto/digest.h"
#include "modcrypto/gost3411.h"
#include "modcrypto/md.h"
#include "modcrypto/sha.h"
#include "modcrypto/streebog.h"

#include <stdlib.h>

/* Family updates take signed 32-bit lengths: feed longer inputs in pieces. */
#define DIGEST_PIECE (1u << 30)

/* SHA-3 output bits of a parameter number, 0 for any other number. */
static int digest_sha3_bits(int param)
{
    switch (param) {
    case CR_PARAM_SHA3_224: return 224;
    case CR_PARAM_SHA3_256: return 256;
    case CR_PARAM_SHA3_384: return 384;
    case CR_PARAM_SHA3_512: return 512;
    default: return 0;
    }
}

MODCRYPTO_API uint32_t digest_output_len(int algorithm, int param)
{
    switch (algorithm) {
    case CR_ALG_GOST3411_94:
        return 32;
    case CR_ALG_GOST3411_2012:
        return param == CR_PARAM_STREEBOG_512 ? 64 : 32;
    case CR_ALG_MD2:
    case CR_ALG_MD5:
        return 16;
    case CR_ALG_SHA1:
        return 20;
    case CR_ALG_SHA224:
        return 28;
    case CR_ALG_SHA256:
        return 32;
    case CR_ALG_SHA384:
        return 48;
    case CR_ALG_SHA512:
        return 64;
    case CR_ALG_SHA3:
        return (uint32_t)digest_sha3_bits(param) / 8;
    default:
        return 0;
    }
}

MODCRYPTO_API void digest_int_free(digest_state *state)
{
    void *f = state->family;
    switch (state->algorithm) {
    case CR_ALG_GOST3411_94: gost3411_free((gost3411_ctx *)f); break;
    case CR_ALG_GOST3411_2012: gost3411_2012_free((gost3411_2012_ctx *)f); break;
    case CR_ALG_MD2: md_2_free((md_2_ctx *)f); break;
    case CR_ALG_MD5: md_5_free((md_5_ctx *)f); break;
    case CR_ALG_SHA1: sha_1_free((sha_1_ctx *)f); break;
    case CR_ALG_SHA224: sha_224_free((sha_224_ctx *)f); break;
    case CR_ALG_SHA256: sha_256_free((sha_256_ctx *)f); break;
    case CR_ALG_SHA384: sha_384_free((sha_384_ctx *)f); break;
    case CR_ALG_SHA512: sha_512_free((sha_512_ctx *)f); break;
    case CR_ALG_SHA3: sha_3_free((sha_3_ctx *)f); break;
    default: break;
    }
    state->family = NULL;
}

MODCRYPTO_API cr_handle_t *digest_alloc(void)
{
    return obj_alloc(CR_CLASS_DIGEST, sizeof(digest_state), NULL);
}

/* Drops the previous family context; the object has no usable context until a new one lands. */
static void digest_drop_family(digest_state *state)
{
    digest_int_free(state);
    state->algorithm = 0;
}

/* Allocates and starts the family context of the simple hashes (no parameter). */
static int digest_start_plain(int algorithm, void **out)
{
    void *f = NULL;
    int rc = CR_ERR_MEMORY;
    switch (algorithm) {
    case CR_ALG_MD2: f = md_2_alloc(); if (f) rc = md_2_init((md_2_ctx *)f); break;
    case CR_ALG_MD5: f = md_5_alloc(); if (f) rc = md_5_init((md_5_ctx *)f); break;
    case CR_ALG_SHA1: f = sha_1_alloc(); if (f) rc = sha_1_init((sha_1_ctx *)f); break;
    case CR_ALG_SHA224: f = sha_224_alloc(); if (f) rc = sha_224_init((sha_224_ctx *)f); break;
    case CR_ALG_SHA256: f = sha_256_alloc(); if (f) rc = sha_256_init((sha_256_ctx *)f); break;
    case CR_ALG_SHA384: f = sha_384_alloc(); if (f) rc = sha_384_init((sha_384_ctx *)f); break;
    case CR_ALG_SHA512: f = sha_512_alloc(); if (f) rc = sha_512_init((sha_512_ctx *)f); break;
    default: return CR_ERR_ALGORITHM;
    }
    if (rc != CR_OK && f != NULL) {
        digest_state tmp = {algorithm, 0, f};
        digest_int_free(&tmp);
        f = NULL;
    }
    *out = f;
    return rc;
}

static int digest_start(digest_state *state, int algorithm, int param, const uint8_t *start, int32_t start_len)
{
    void *f = NULL;
    int rc;
    switch (algorithm) {
    case CR_ALG_GOST3411_94:
        if (start == NULL || start_len != 32 || param < 1 || param > 8)
            return CR_ERR_PARAM;
        digest_drop_family(state);
        f = gost3411_alloc();
        if (f == NULL)
            return CR_ERR_MEMORY;
        rc = gost3411_init((gost3411_ctx *)f, gost_hash_sboxes[param], start);
        if (rc != CR_OK) {
            gost3411_free((gost3411_ctx *)f);
            return rc;
        }
        break;
    case CR_ALG_GOST3411_2012:
        digest_drop_family(state);
        if (param != CR_PARAM_STREEBOG_256 && param != CR_PARAM_STREEBOG_512)
            return CR_ERR_PARAM;
        f = gost3411_2012_alloc();
        if (f == NULL)
            return CR_ERR_MEMORY;
        gost3411_2012_init((gost3411_2012_ctx *)f, param == CR_PARAM_STREEBOG_512 ? 1 : 0);
        break;
    case CR_ALG_SHA3:
        digest_drop_family(state);
        if (digest_sha3_bits(param) == 0)
            return CR_ERR_PARAM;
        f = sha_3_alloc();
        if (f == NULL)
            return CR_ERR_MEMORY;
        rc = sha_3_init((sha_3_ctx *)f, digest_sha3_bits(param));
        if (rc != CR_OK) {
            sha_3_free((sha_3_ctx *)f);
            return rc;
        }
        break;
    case CR_ALG_MD2: case CR_ALG_MD5: case CR_ALG_SHA1: case CR_ALG_SHA224:
    case CR_ALG_SHA256: case CR_ALG_SHA384: case CR_ALG_SHA512:
        digest_drop_family(state);
        rc = digest_start_plain(algorithm, &f);
        if (rc != CR_OK)
            return rc;
        break;
    default:
        return CR_ERR_ALGORITHM;
    }
    state->family = f;
    state->param = param;
    state->algorithm = algorithm;
    return CR_OK;
}

MODCRYPTO_API int digest_init(cr_handle_t *handle, int algorithm, int param, const uint8_t *start,
                              int32_t start_len)
{
    ctx_node_t *node;
    int rc = obj_get(CR_CLASS_DIGEST, handle, &node);
    if (rc != CR_OK)
        return rc;
    return digest_start((digest_state *)node->state, algorithm, param, start, start_len);
}

static int digest_feed(digest_state *state, const uint8_t *data, int32_t len)
{
    void *f = state->family;
    switch (state->algorithm) {
    case CR_ALG_GOST3411_94: return gost3411_update((gost3411_ctx *)f, data, (uint32_t)len);
    case CR_ALG_GOST3411_2012: return gost3411_2012_update((gost3411_2012_ctx *)f, data, (uint64_t)len);
    case CR_ALG_MD2: return md_2_update((md_2_ctx *)f, data, len);
    case CR_ALG_MD5: return md_5_update((md_5_ctx *)f, data, len);
    case CR_ALG_SHA1: return sha_1_update((sha_1_ctx *)f, data, len);
    case CR_ALG_SHA224: return sha_224_update((sha_224_ctx *)f, data, len);
    case CR_ALG_SHA256: return sha_256_update((sha_256_ctx *)f, data, len);
    case CR_ALG_SHA384: return sha_384_update((sha_384_ctx *)f, data, len);
    case CR_ALG_SHA512: return sha_512_update((sha_512_ctx *)f, data, len);
    case CR_ALG_SHA3: return sha_3_update((sha_3_ctx *)f, data, (uint32_t)len);
    default: return CR_ERR_ALGORITHM;
    }
}

MODCRYPTO_API int digest_update(cr_handle_t *handle, const uint8_t *data, uint32_t len)
{
    ctx_node_t *node;
    digest_state *state;
    int rc = obj_get(CR_CLASS_DIGEST, handle, &node);
    if (rc != CR_OK)
        return rc;
    state = (digest_state *)node->state;
    if (state->family == NULL)
        return CR_ERR_ALGORITHM;
    do {
        uint32_t piece = len > DIGEST_PIECE ? DIGEST_PIECE : len;
        rc = digest_feed(state, data, (int32_t)piece);
        data += piece;
        len -= piece;
    } while (rc == CR_OK && len > 0);
    return rc;
}

MODCRYPTO_API int digest_dofinal(cr_handle_t *handle, uint8_t *out, uint32_t *out_len)
{
    ctx_node_t *node;
    digest_state *state;
    void *f;
    int rc = obj_get(CR_CLASS_DIGEST, handle, &node);
    if (rc != CR_OK)
        return rc;
    state = (digest_state *)node->state;
    f = state->family;
    if (f == NULL)
        return CR_ERR_ALGORITHM;
    switch (state->algorithm) {
    /* Callers receive H least significant byte first. */
    case CR_ALG_GOST3411_94: rc = gost3411_dofinal_le((gost3411_ctx *)f, out); break;
    case CR_ALG_GOST3411_2012: rc = gost3411_2012_dofinal((gost3411_2012_ctx *)f, out); break;
    case CR_ALG_MD2: rc = md_2_dofinal((md_2_ctx *)f, out); break;
    case CR_ALG_MD5: rc = md_5_dofinal((md_5_ctx *)f, out); break;
    case CR_ALG_SHA1: rc = sha_1_dofinal((sha_1_ctx *)f, out); break;
    case CR_ALG_SHA224: rc = sha_224_dofinal((sha_224_ctx *)f, out); break;
    case CR_ALG_SHA256: rc = sha_256_dofinal((sha_256_ctx *)f, out); break;
    case CR_ALG_SHA384: rc = sha_384_dofinal((sha_384_ctx *)f, out); break;
    case CR_ALG_SHA512: rc = sha_512_dofinal((sha_512_ctx *)f, out); break;
    case CR_ALG_SHA3: rc = sha_3_dofinal((sha_3_ctx *)f, out); break;
    default: return CR_ERR_ALGORITHM;
    }
    if (rc != CR_OK)
        return rc;
    if (out_len != NULL)
        *out_len = digest_output_len(state->algorithm, state->param);
    return CR_OK;
}

MODCRYPTO_API int digest_free(cr_handle_t *handle)
{
    void *state;
    int rc = obj_release(CR_CLASS_DIGEST, handle, &state);
    if (rc != CR_OK)
        return rc;
    digest_int_free((digest_state *)state);
    secure_set(state, 0, sizeof(digest_state));
    free(state);
    return CR_OK;
}
