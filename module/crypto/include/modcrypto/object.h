/* Object model of the module crypto library: handles, the id counter, the five context lists
 * with their spin locks, and the library's set-up and tear-down. */
#ifndef MODCRYPTO_OBJECT_H
#define MODCRYPTO_OBJECT_H

#include "modcrypto/common.h"

/* Context classes: the list each kind of object is registered in. */
enum cr_ctx_class {
    CR_CLASS_RNG = 0,
    CR_CLASS_CIPHER = 1,
    CR_CLASS_DIGEST = 2,
    CR_CLASS_MAC = 3,
    CR_CLASS_EDS = 4
};
#define CR_CLASS_COUNT 5

/* What a caller holds: a 4-byte heap record with the object's id; callers never look inside. */
typedef struct cr_handle {
    int32_t id;
} cr_handle_t;

/* One registered object: newest first, singly linked. */
typedef struct ctx_node {
    int32_t id;
    void *state;
    int32_t key_id;          /* key the object references, 0 when none */
    struct ctx_node *next;
} ctx_node_t;

/* A spin-lock word: 0 free, 1 held. */
typedef volatile uint64_t spin_word_t;

MODCRYPTO_BEGIN_DECLS

/* The id counter shared by the context lists and the key list (initial value 1). */
MODCRYPTO_API extern volatile uint64_t unique_id;

MODCRYPTO_API extern ctx_node_t *chead_rng;
MODCRYPTO_API extern ctx_node_t *chead_cipher;
MODCRYPTO_API extern ctx_node_t *chead_digest;
MODCRYPTO_API extern ctx_node_t *chead_mac;
MODCRYPTO_API extern ctx_node_t *chead_eds;
MODCRYPTO_API extern spin_word_t clist_lock_rng;
MODCRYPTO_API extern spin_word_t clist_lock_cipher;
MODCRYPTO_API extern spin_word_t clist_lock_digest;
MODCRYPTO_API extern spin_word_t clist_lock_mac;
MODCRYPTO_API extern spin_word_t clist_lock_eds;

/* Atomic compare-and-swap on a 64-bit word; returns the value the word held, so the swap took
 * place when the result equals expected. */
MODCRYPTO_API uint64_t cas(volatile uint64_t *word, uint64_t expected, uint64_t new_value);
/* Spins until the word goes from 0 to 1; not recursive, no back-off. */
MODCRYPTO_API void lock(spin_word_t *word);
MODCRYPTO_API void unlock(spin_word_t *word);
/* Next id from the shared counter: 1, 2, 3, ... truncated to 32 bits. */
MODCRYPTO_API int32_t get_unique_id(void);

/* Registers a state in a class list under a fresh id: 0 or CR_ERR_MEMORY. */
MODCRYPTO_API int add_ctx(int ctx_class, int32_t *id, void *state);
/* Finds the node with an id: 0 or CR_ERR_BAD_OBJECT (then *node is NULL). */
MODCRYPTO_API int get_ctx(int ctx_class, int32_t id, ctx_node_t **node);
/* Unlinks the node with an id and hands it to the caller, who frees it. */
MODCRYPTO_API int rem_ctx(int ctx_class, int32_t id, ctx_node_t **node);

/* Empties the key list and the context lists without freeing anything: for a fresh library. */
MODCRYPTO_API int orvkcs_init(void);
/* Frees the key list: 0, or CR_ERR_KEY_IN_USE while a key is still referenced. */
MODCRYPTO_API int orvkcs_finalize(void);

/* RSA modulus bits of an algorithm id (23..27), 0 for any other id. */
MODCRYPTO_API int get_rsa_bits_num(int algorithm);

/* Shared steps of the object kinds' alloc, init and free functions (same contract for every
 * kind, so each family only adds its own state handling). */

/* Allocates a handle and a zeroed state of state_size bytes and registers the state in the
 * class; NULL on any failure (nothing is left behind). *state_out receives the state. */
MODCRYPTO_API cr_handle_t *obj_alloc(int ctx_class, size_t state_size, void **state_out);
/* Looks a handle up: CR_ERR_BAD_OBJECT for a NULL handle or an unknown id. */
MODCRYPTO_API int obj_get(int ctx_class, const cr_handle_t *handle, ctx_node_t **node);
/* Drops the key reference the node holds (if any) and sets its key id to 0. */
MODCRYPTO_API void obj_drop_key(ctx_node_t *node);
/* Takes a reference on a key and records it in the node: 0 or CR_ERR_KEY_ID. */
MODCRYPTO_API int obj_hold_key(ctx_node_t *node, int32_t key_id);
/* Unregisters a handle's node: on success *state_out is the state, the node's key reference is
 * dropped and the node and the handle are freed; the caller frees the state. On failure
 * (CR_ERR_BAD_OBJECT) nothing is freed. */
MODCRYPTO_API int obj_release(int ctx_class, cr_handle_t *handle, void **state_out);

MODCRYPTO_END_DECLS

#endif
