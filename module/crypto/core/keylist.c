/* The process-wide key list: nodes under ids from the shared counter, reference counts, usage
 * counters and the key-meshing flag. Every operation holds klist_lock for its whole walk. */
#include "modcrypto/keylist.h"

#include <stdlib.h>
#include <string.h>

key_node_t *khead;
spin_word_t klist_lock;

/* Caller holds klist_lock. */
static key_node_t *klist_find_locked(int32_t id)
{
    key_node_t *p;
    for (p = khead; p != NULL; p = p->next)
        if (p->id == id)
            return p;
    return NULL;
}

static void klist_destroy_node(key_node_t *node)
{
    secure_set(node, 0, sizeof *node);
    free(node);
}

static int value_len_ok(int32_t len)
{
    return len >= 0 && len <= KEY_VALUE_MAX;
}

MODCRYPTO_API int klist_add_node(int32_t *id, uint8_t key_type, const uint8_t *value, int32_t value_len,
                                 const uint8_t *value2, int32_t value2_len, uint32_t processed,
                                 uint8_t attribute)
{
    key_node_t *node;
    if (!value_len_ok(value_len) || (value2 != NULL && !value_len_ok(value2_len)) ||
        (value == NULL && value_len > 0))
        return CR_ERR_PARAM;
    node = (key_node_t *)calloc(1, sizeof *node);
    if (node == NULL)
        return CR_ERR_MEMORY;
    node->key_type = key_type;
    if (value_len > 0)
        memcpy(node->value, value, (size_t)value_len);
    node->value_len = value_len;
    if (value2 != NULL && value2_len > 0) {
        memcpy(node->value2, value2, (size_t)value2_len);
        node->value2_len = value2_len;
    }
    node->attribute = attribute;
    node->processed = processed;
    lock(&klist_lock);
    node->id = get_unique_id();
    node->next = khead;
    khead = node;
    *id = node->id;
    unlock(&klist_lock);
    return CR_OK;
}

static void copy_out(uint8_t *out, int32_t size, const uint8_t *buffer)
{
    if (out == NULL || size <= 0)
        return;
    if (size > KEY_VALUE_MAX) {
        memcpy(out, buffer, KEY_VALUE_MAX);
        memset(out + KEY_VALUE_MAX, 0, (size_t)size - KEY_VALUE_MAX);
    } else {
        memcpy(out, buffer, (size_t)size);
    }
}

MODCRYPTO_API int klist_get_node(int32_t id, uint8_t *key_type, uint8_t *value, int32_t value_size,
                                 int32_t *value_len, uint8_t *value2, int32_t value2_size,
                                 int32_t *value2_len, uint64_t *processed, uint8_t *attribute,
                                 uint8_t *meshing)
{
    key_node_t *node;
    lock(&klist_lock);
    node = klist_find_locked(id);
    if (node != NULL) {
        if (key_type != NULL)
            *key_type = node->key_type;
        copy_out(value, value_size, node->value);
        if (value_len != NULL)
            *value_len = node->value_len;
        copy_out(value2, value2_size, node->value2);
        if (value2_len != NULL)
            *value2_len = node->value2_len;
        if (processed != NULL)
            *processed = node->processed;
        if (attribute != NULL)
            *attribute = node->attribute;
        if (meshing != NULL)
            *meshing = node->meshing;
    }
    unlock(&klist_lock);
    return node != NULL ? CR_OK : CR_ERR_KEY_ID;
}

MODCRYPTO_API int klist_update_node(int32_t id, const uint8_t *value, int32_t value_len,
                                    const uint8_t *value2, int32_t value2_len, uint32_t add_processed,
                                    uint8_t attribute, uint8_t meshing)
{
    key_node_t *node;
    if ((value != NULL && !value_len_ok(value_len)) || (value != NULL && value2 != NULL && !value_len_ok(value2_len)))
        return CR_ERR_PARAM;
    lock(&klist_lock);
    node = klist_find_locked(id);
    if (node != NULL) {
        if (value != NULL) {
            secure_set(node->value, 0, sizeof node->value);
            memcpy(node->value, value, (size_t)value_len);
            node->value_len = value_len;
            node->attribute = attribute;
            if (value2 != NULL) {
                secure_set(node->value2, 0, sizeof node->value2);
                memcpy(node->value2, value2, (size_t)value2_len);
                node->value2_len = value2_len;
            }
        }
        if (add_processed != 0) {
            /* Under key meshing the key in use changes every 1 KiB, so the usage count restarts. */
            if (node->meshing)
                node->processed = 0;
            else
                node->processed += add_processed;
        }
        node->meshing = meshing;
    }
    unlock(&klist_lock);
    return node != NULL ? CR_OK : CR_ERR_KEY_ID;
}

int klist_count_bytes(int32_t id, uint64_t limit, int whole, uint32_t *len, int *cut)
{
    key_node_t *node;
    int rc = CR_OK;
    *cut = 0;
    lock(&klist_lock);
    node = klist_find_locked(id);
    if (node == NULL) {
        rc = CR_ERR_KEY_ID;
    } else if (whole) {
        if (!node->meshing && node->processed + *len > limit)
            rc = CR_ERR_KEY_LIMIT;
    } else if (node->processed >= limit) {
        rc = CR_ERR_KEY_LIMIT;
    } else if (!node->meshing && node->processed + *len > limit) {
        *len = (uint32_t)(limit - node->processed);
        *cut = 1;
    }
    /* Under key meshing the key in use changes every 1 KiB, so the usage count restarts. */
    if (rc == CR_OK && *len != 0)
        node->processed = node->meshing ? 0 : node->processed + *len;
    unlock(&klist_lock);
    return rc;
}

static int klist_adjust_link(int32_t id, int delta)
{
    key_node_t *node;
    lock(&klist_lock);
    node = klist_find_locked(id);
    if (node != NULL)
        node->refcount += delta;
    unlock(&klist_lock);
    return node != NULL ? CR_OK : CR_ERR_KEY_ID;
}

MODCRYPTO_API int klist_inc_link(int32_t id)
{
    return klist_adjust_link(id, 1);
}

MODCRYPTO_API int klist_dec_link(int32_t id)
{
    return klist_adjust_link(id, -1);
}

MODCRYPTO_API int klist_remove_node(int32_t id)
{
    key_node_t **link;
    key_node_t *node = NULL;
    int rc = CR_ERR_KEY_ID;
    lock(&klist_lock);
    for (link = &khead; *link != NULL; link = &(*link)->next) {
        if ((*link)->id == id) {
            if ((*link)->refcount >= 1) {
                rc = CR_ERR_KEY_IN_USE;
            } else {
                node = *link;
                *link = node->next;
                rc = CR_OK;
            }
            break;
        }
    }
    unlock(&klist_lock);
    if (node != NULL)
        klist_destroy_node(node);
    return rc;
}

MODCRYPTO_API int klist_free(void)
{
    int rc = CR_OK;
    lock(&klist_lock);
    while (khead != NULL) {
        key_node_t *node = khead;
        if (node->refcount > 0) {
            rc = CR_ERR_KEY_IN_USE;
            break;
        }
        khead = node->next;
        klist_destroy_node(node);
    }
    unlock(&klist_lock);
    return rc;
}

MODCRYPTO_API int import_plain(const uint8_t *value, int32_t value_len, uint8_t key_type, uint8_t attribute,
                               int32_t *id)
{
    int32_t new_id = 0;
    int rc = klist_add_node(&new_id, key_type, value, value_len, NULL, 0, 0, attribute);
    if (rc == CR_OK)
        *id = new_id;
    return rc;
}

MODCRYPTO_API int key_meshing_secret(int32_t id)
{
    return klist_update_node(id, NULL, 0, NULL, 0, 0, 0, 1);
}

MODCRYPTO_API int clear_secret(int32_t id)
{
    return klist_remove_node(id);
}
