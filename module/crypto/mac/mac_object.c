/* The MAC object: the GOST 28147-89 MAC, the CMAC of the GOST R 34.12-2015 ciphers and HMAC
 * behind one handle, with the per-key usage limits of the GOST MACs. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/cipher.h"
#include "modcrypto/gost28147.h"
#include "modcrypto/keylist.h"
#include "modcrypto/kuznyechik.h"
#include "modcrypto/mac.h"
#include "modcrypto/magma.h"

cr_handle_t *mac_alloc(void)
{
    return obj_alloc(CR_CLASS_MAC, sizeof(mac_state_t), NULL);
}

static int mac_is_hmac(int algorithm)
{
    return algorithm == CR_ALG_GOST3411_94 || algorithm == CR_ALG_GOST3411_2012 ||
           (algorithm >= CR_ALG_MD2 && algorithm <= CR_ALG_SHA512);
}

/* Frees the family context and clears the pointer (the state stays). */
static void mac_free_family(mac_state_t *st)
{
    switch (st->algorithm) {
    case CR_ALG_GOST28147:
        gost28147_mac_free(st->ctx);
        break;
    case CR_ALG_GOST3412_64:
        gost3412_64_mac_free(st->ctx);
        break;
    case CR_ALG_GOST3412_128:
        gost3412_128_mac_free(st->ctx);
        break;
    default:
        if (mac_is_hmac(st->algorithm))
            h_mac_free(st->ctx);
        break;
    }
    st->ctx = NULL;
    st->algorithm = 0;
    st->failed = 0;
}

void mac_int_free(mac_state_t *state)
{
    if (state == NULL)
        return;
    mac_free_family(state);
    free(state);
}

/* Finds the object and lets go of what a previous init gave it: its key reference and family
 * context. */
static int mac_release_previous(cr_handle_t *handle, ctx_node_t **node, mac_state_t **st)
{
    int rc = obj_get(CR_CLASS_MAC, handle, node);
    if (rc != CR_OK)
        return rc;
    *st = (*node)->state;
    obj_drop_key(*node);
    mac_free_family(*st);
    return CR_OK;
}

/* Creates and keys the family context of a GOST MAC. Both GOST R 34.12-2015 ciphers share one
 * context type, so their functions are picked as a pair of pointers. */
static int mac_make_gost(mac_state_t *st, int algorithm, const uint8_t *sbox, const uint8_t *key, uint8_t meshing)
{
    int rc;
    if (algorithm == CR_ALG_GOST28147) {
        st->ctx = gost28147_mac_alloc();
        if (st->ctx == NULL)
            return CR_ERR_MEMORY;
        rc = gost28147_mac_init(st->ctx, sbox, key, meshing);
        if (rc != CR_OK) {
            gost28147_mac_free(st->ctx);
            st->ctx = NULL;
        }
        return rc;
    }
    int wide = algorithm == CR_ALG_GOST3412_128;
    gost3412_128_ctx *ctx = wide ? gost3412_128_mac_alloc() : gost3412_64_mac_alloc();
    if (ctx == NULL)
        return CR_ERR_MEMORY;
    rc = wide ? gost3412_128_mac_init(ctx, key) : gost3412_64_mac_init(ctx, key);
    if (rc != CR_OK) {
        if (wide)
            gost3412_128_mac_free(ctx);
        else
            gost3412_64_mac_free(ctx);
        return rc;
    }
    st->ctx = ctx;
    return CR_OK;
}

static int mac_gost_init(cr_handle_t *handle, int algorithm, int parameter, int32_t key_id)
{
    static const uint8_t key_types[4] = {0, CR_KEY_GOST28147, CR_KEY_GOST3412_64, CR_KEY_GOST3412_128};
    uint8_t key[32] = {0}, key_type = 0, meshing = 0;
    ctx_node_t *node;
    mac_state_t *st;
    int rc;
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    if (algorithm == CR_ALG_GOST28147 && (parameter < 1 || parameter > 8))
        return CR_ERR_PARAM;
    klist_get_node(key_id, &key_type, key, sizeof key, NULL, NULL, 0, NULL, NULL, NULL, &meshing);
    if (key_type != key_types[algorithm]) {
        rc = CR_ERR_KEY_TYPE;
        goto out;
    }
    rc = mac_release_previous(handle, &node, &st);
    if (rc != CR_OK)
        goto out;
    rc = mac_make_gost(st, algorithm, algorithm == CR_ALG_GOST28147 ? gost_cipher_sboxes[parameter] : NULL, key,
                       meshing);
    if (rc != CR_OK)
        goto out;
    st->algorithm = algorithm; /* set before the reference so a failure below frees the context */
    rc = obj_hold_key(node, key_id);
    if (rc != CR_OK)
        mac_free_family(st);
out:
    secure_set(key, 0, sizeof key);
    return rc;
}

int hmac_init(cr_handle_t *handle, int algorithm, int number, int32_t key_id, const uint8_t *sbox)
{
    uint8_t key[KEY_VALUE_MAX];
    int32_t key_len = 0;
    ctx_node_t *node;
    mac_state_t *st;
    h_mac_ctx *ctx = NULL;
    int rc;
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    rc = klist_get_node(key_id, NULL, key, sizeof key, &key_len, NULL, 0, NULL, NULL, NULL, NULL);
    if (rc != CR_OK)
        goto out;
    rc = mac_release_previous(handle, &node, &st);
    if (rc != CR_OK)
        goto out;
    ctx = h_mac_alloc();
    if (ctx == NULL) {
        rc = CR_ERR_MEMORY;
        goto out;
    }
    rc = h_mac_init(ctx, number, key, (uint32_t)key_len, sbox);
    if (rc == CR_OK)
        rc = obj_hold_key(node, key_id);
    if (rc != CR_OK) {
        h_mac_free(ctx);
        goto out;
    }
    st->ctx = ctx;
    st->algorithm = algorithm;
out:
    secure_set(key, 0, sizeof key);
    return rc;
}

int mac_init(cr_handle_t *handle, int algorithm, int parameter, int32_t key_id)
{
    switch (algorithm) {
    case CR_ALG_GOST28147:
    case CR_ALG_GOST3412_64:
    case CR_ALG_GOST3412_128:
        return mac_gost_init(handle, algorithm, parameter, key_id);
    case CR_ALG_GOST3411_94:
        if (handle == NULL)
            return CR_ERR_BAD_OBJECT;
        if (parameter < 1 || parameter > 8)
            return CR_ERR_PARAM;
        return hmac_init(handle, algorithm, HMAC_GOST3411_94, key_id, gost_hash_sboxes[parameter]);
    case CR_ALG_GOST3411_2012:
        if (parameter != CR_PARAM_STREEBOG_256 && parameter != CR_PARAM_STREEBOG_512)
            return CR_ERR_PARAM;
        return hmac_init(handle, algorithm,
                         parameter == CR_PARAM_STREEBOG_256 ? HMAC_GOST3411_2012_256 : HMAC_GOST3411_2012_512, key_id,
                         NULL);
    default:
        if (algorithm >= CR_ALG_MD2 && algorithm <= CR_ALG_SHA512)
            return hmac_init(handle, algorithm, HMAC_MD2 + (algorithm - CR_ALG_MD2), key_id, NULL);
        return CR_ERR_ALGORITHM;
    }
}

/* Counts a GOST MAC update against its key, checked and counted in one step so that concurrent
 * users of the key cannot together pass its limit. An update that would cross the limit is refused
 * whole: a value over a prefix of the message must never come out. The key's meshing flag is left
 * as it is, so a MAC never changes how the key's ciphers mesh. */
static int mac_count(const ctx_node_t *node, uint64_t limit, uint32_t len)
{
    int cut = 0;
    return klist_count_bytes(node->key_id, limit, 1, &len, &cut);
}

int mac_update(cr_handle_t *handle, const uint8_t *data, uint32_t len, uint32_t *processed)
{
    ctx_node_t *node;
    int rc = obj_get(CR_CLASS_MAC, handle, &node);
    if (rc != CR_OK)
        return rc;
    mac_state_t *st = node->state;
    if (mac_is_hmac(st->algorithm))
        return h_mac_update(st->ctx, data, len);
    if (st->algorithm < CR_ALG_GOST28147 || st->algorithm > CR_ALG_GOST3412_128)
        return CR_ERR_ALGORITHM;
    rc = st->failed ? CR_ERR_KEY_LIMIT
                    : mac_count(node, st->algorithm == CR_ALG_GOST3412_128 ? CIPHER_LIMIT_128 : CIPHER_LIMIT_64, len);
    if (rc != CR_OK) {
        st->failed = 1;
        if (processed != NULL)
            *processed = 0;
        return rc;
    }
    switch (st->algorithm) {
    case CR_ALG_GOST28147:
        return gost28147_mac_update(st->ctx, data, len);
    case CR_ALG_GOST3412_64:
        return gost3412_64_mac_update(st->ctx, data, len);
    default:
        return gost3412_128_mac_update(st->ctx, data, len);
    }
}

int mac_dofinal(cr_handle_t *handle, uint8_t *out, uint32_t *out_len)
{
    ctx_node_t *node;
    uint32_t need;
    int rc = obj_get(CR_CLASS_MAC, handle, &node);
    if (rc != CR_OK)
        return rc;
    mac_state_t *st = node->state;
    switch (st->algorithm) {
    case CR_ALG_GOST28147:
    case CR_ALG_GOST3412_64:
        need = 4;
        break;
    case CR_ALG_GOST3412_128:
        need = 8;
        break;
    default:
        if (!mac_is_hmac(st->algorithm))
            return CR_ERR_ALGORITHM;
        h_mac_len(st->ctx, &need);
        break;
    }
    if (*out_len < need) {
        *out_len = need;
        return CR_ERR_BUFFER_SMALL;
    }
    if (st->failed)
        return CR_ERR_KEY_LIMIT;
    switch (st->algorithm) {
    case CR_ALG_GOST28147:
        rc = gost28147_mac_dofinal(st->ctx, out);
        break;
    case CR_ALG_GOST3412_64:
        rc = gost3412_64_mac_dofinal(st->ctx, out);
        break;
    case CR_ALG_GOST3412_128:
        rc = gost3412_128_mac_dofinal(st->ctx, out);
        break;
    default:
        rc = h_mac_dofinal(st->ctx, out);
        break;
    }
    if (rc == CR_OK)
        *out_len = need;
    return rc;
}

int mac_free(cr_handle_t *handle)
{
    void *state = NULL;
    int rc = obj_release(CR_CLASS_MAC, handle, &state);
    if (rc != CR_OK)
        return rc;
    mac_int_free(state);
    return CR_OK;
}
