/* Handles, the shared id counter, the five context lists and their spin locks. */
#include "modcrypto/object.h"
#include "modcrypto/keylist.h"

#include <stdlib.h>

volatile uint64_t unique_id = 1;

ctx_node_t *chead_rng;
ctx_node_t *chead_cipher;
ctx_node_t *chead_digest;
ctx_node_t *chead_mac;
ctx_node_t *chead_eds;
spin_word_t clist_lock_rng;
spin_word_t clist_lock_cipher;
spin_word_t clist_lock_digest;
spin_word_t clist_lock_mac;
spin_word_t clist_lock_eds;

MODCRYPTO_API uint64_t cas(volatile uint64_t *word, uint64_t expected, uint64_t new_value)
{
    uint64_t seen = expected;
    __atomic_compare_exchange_n(word, &seen, new_value, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return seen;
}

MODCRYPTO_API void lock(spin_word_t *word)
{
    while (cas(word, 0, 1) != 0) {
    }
}

MODCRYPTO_API void unlock(spin_word_t *word)
{
    __atomic_store_n(word, 0, __ATOMIC_SEQ_CST);
}

MODCRYPTO_API int32_t get_unique_id(void)
{
    for (;;) {
        uint64_t v = __atomic_load_n(&unique_id, __ATOMIC_SEQ_CST);
        if (cas(&unique_id, v, v + 1) == v)
            return (int32_t)(uint32_t)v;
    }
}

static int clist_select(int ctx_class, ctx_node_t ***head, spin_word_t **word)
{
    switch (ctx_class) {
    case CR_CLASS_RNG:
        *head = &chead_rng;
        *word = &clist_lock_rng;
        return 1;
    case CR_CLASS_CIPHER:
        *head = &chead_cipher;
        *word = &clist_lock_cipher;
        return 1;
    case CR_CLASS_DIGEST:
        *head = &chead_digest;
        *word = &clist_lock_digest;
        return 1;
    case CR_CLASS_MAC:
        *head = &chead_mac;
        *word = &clist_lock_mac;
        return 1;
    case CR_CLASS_EDS:
        *head = &chead_eds;
        *word = &clist_lock_eds;
        return 1;
    default:
        return 0;
    }
}

MODCRYPTO_API int add_ctx(int ctx_class, int32_t *id, void *state)
{
    ctx_node_t **head;
    spin_word_t *word;
    ctx_node_t *node;
    if (!clist_select(ctx_class, &head, &word))
        return CR_OK;
    /* Allocated before taking the spin lock, so other threads do not spin through malloc. */
    node = (ctx_node_t *)calloc(1, sizeof *node);
    if (node == NULL)
        return CR_ERR_MEMORY;
    node->state = state;
    node->key_id = 0;
    lock(word);
    node->id = get_unique_id();
    node->next = *head;
    *head = node;
    *id = node->id;
    unlock(word);
    return CR_OK;
}

MODCRYPTO_API int get_ctx(int ctx_class, int32_t id, ctx_node_t **node)
{
    ctx_node_t **head;
    spin_word_t *word;
    ctx_node_t *p;
    *node = NULL;
    if (!clist_select(ctx_class, &head, &word))
        return CR_ERR_BAD_OBJECT;
    lock(word);
    for (p = *head; p != NULL; p = p->next) {
        if (p->id == id) {
            *node = p;
            break;
        }
    }
    unlock(word);
    return *node != NULL ? CR_OK : CR_ERR_BAD_OBJECT;
}

MODCRYPTO_API int rem_ctx(int ctx_class, int32_t id, ctx_node_t **node)
{
    ctx_node_t **head;
    spin_word_t *word;
    ctx_node_t **link;
    *node = NULL;
    if (!clist_select(ctx_class, &head, &word))
        return CR_ERR_BAD_OBJECT;
    lock(word);
    for (link = head; *link != NULL; link = &(*link)->next) {
        if ((*link)->id == id) {
            *node = *link;
            *link = (*link)->next;
            (*node)->next = NULL;
            break;
        }
    }
    unlock(word);
    return *node != NULL ? CR_OK : CR_ERR_BAD_OBJECT;
}

MODCRYPTO_API int orvkcs_init(void)
{
    khead = NULL;
    klist_lock = 0;
    chead_rng = chead_cipher = chead_digest = chead_mac = chead_eds = NULL;
    clist_lock_rng = clist_lock_cipher = clist_lock_digest = clist_lock_mac = clist_lock_eds = 0;
    return CR_OK;
}

MODCRYPTO_API int orvkcs_finalize(void)
{
    return klist_free();
}

MODCRYPTO_API int get_rsa_bits_num(int algorithm)
{
    if (algorithm >= CR_ALG_RSA1024 && algorithm <= CR_ALG_RSA2048)
        return (algorithm - 19) * 256;
    return 0;
}

MODCRYPTO_API cr_handle_t *obj_alloc(int ctx_class, size_t state_size, void **state_out)
{
    cr_handle_t *handle = (cr_handle_t *)calloc(1, sizeof *handle);
    void *state = calloc(1, state_size);
    if (handle == NULL || state == NULL || add_ctx(ctx_class, &handle->id, state) != CR_OK) {
        free(handle);
        free(state);
        return NULL;
    }
    if (state_out != NULL)
        *state_out = state;
    return handle;
}

MODCRYPTO_API int obj_get(int ctx_class, const cr_handle_t *handle, ctx_node_t **node)
{
    if (handle == NULL) {
        *node = NULL;
        return CR_ERR_BAD_OBJECT;
    }
    return get_ctx(ctx_class, handle->id, node);
}

MODCRYPTO_API void obj_drop_key(ctx_node_t *node)
{
    if (node->key_id != 0) {
        klist_dec_link(node->key_id);
        node->key_id = 0;
    }
}

MODCRYPTO_API int obj_hold_key(ctx_node_t *node, int32_t key_id)
{
    int rc = klist_inc_link(key_id);
    if (rc == CR_OK)
        node->key_id = key_id;
    return rc;
}

MODCRYPTO_API int obj_release(int ctx_class, cr_handle_t *handle, void **state_out)
{
    ctx_node_t *node;
    int rc;
    if (handle == NULL)
        return CR_ERR_BAD_OBJECT;
    rc = rem_ctx(ctx_class, handle->id, &node);
    if (rc != CR_OK)
        return rc;
    obj_drop_key(node);
    *state_out = node->state;
    free(node);
    free(handle);
    return CR_OK;
}
