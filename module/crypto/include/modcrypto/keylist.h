/* The key list: every key of the library lives here under an id from the shared counter;
 * objects hold references and count the bytes they process under a key. */
#ifndef MODCRYPTO_KEYLIST_H
#define MODCRYPTO_KEYLIST_H

#include "modcrypto/object.h"

#define KEY_VALUE_MAX 256
/* Length of an exported key blob for a value of n bytes. */
#define KEY_BLOB_OVERHEAD 49
#define KEY_BLOB_SALT_LEN 32
#define KEY_BLOB_IV_LEN 8

typedef struct key_node {
    int32_t id;
    uint8_t key_type;                 /* enum cr_key_type */
    uint8_t value[KEY_VALUE_MAX];     /* zero-filled beyond value_len */
    int32_t value_len;
    uint8_t value2[KEY_VALUE_MAX];
    int32_t value2_len;
    uint8_t attribute;                /* enum cr_param the key is bound to, or 0 */
    uint8_t meshing;                  /* 1: key meshing on */
    uint64_t processed;               /* bytes enciphered or MACed under the key */
    int32_t refcount;
    struct key_node *next;
} key_node_t;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API extern key_node_t *khead;
MODCRYPTO_API extern spin_word_t klist_lock;

MODCRYPTO_API int klist_add_node(int32_t *id, uint8_t key_type, const uint8_t *value, int32_t value_len,
                                 const uint8_t *value2, int32_t value2_len, uint32_t processed,
                                 uint8_t attribute);
/* Every out-argument may be NULL; value outputs receive exactly the buffer size given. */
MODCRYPTO_API int klist_get_node(int32_t id, uint8_t *key_type, uint8_t *value, int32_t value_size,
                                 int32_t *value_len, uint8_t *value2, int32_t value2_size,
                                 int32_t *value2_len, uint64_t *processed, uint8_t *attribute,
                                 uint8_t *meshing);
MODCRYPTO_API int klist_update_node(int32_t id, const uint8_t *value, int32_t value_len,
                                    const uint8_t *value2, int32_t value2_len, uint32_t add_processed,
                                    uint8_t attribute, uint8_t meshing);
/* Counts *len bytes against the key's usage limit in one step under the list's lock, so that
 * concurrent users of a key cannot together pass the limit. With `whole` the bytes are refused
 * (CR_ERR_KEY_LIMIT) when they would cross the limit; without it CR_ERR_KEY_LIMIT means the key is
 * used up and *len may be cut to what is left (*cut set to 1). Counted bytes are added (the count
 * restarts under key meshing, where there is no limit). Internal to the library, not exported. */
__attribute__((visibility("hidden"))) int klist_count_bytes(int32_t id, uint64_t limit, int whole, uint32_t *len,
                                                            int *cut);
MODCRYPTO_API int klist_inc_link(int32_t id);
MODCRYPTO_API int klist_dec_link(int32_t id);
MODCRYPTO_API int klist_remove_node(int32_t id);
MODCRYPTO_API int klist_free(void);

/* Entry points of the PKCS#11 layer. */
MODCRYPTO_API int import_plain(const uint8_t *value, int32_t value_len, uint8_t key_type, uint8_t attribute,
                               int32_t *id);
MODCRYPTO_API int key_meshing_secret(int32_t id);
MODCRYPTO_API int clear_secret(int32_t id);

/* Password-protected export and import. */
MODCRYPTO_API int secret_generate_keys(const uint8_t *password, int32_t password_len, const uint8_t salt[32],
                                       uint8_t cipher_key[32], uint8_t mac_key[32]);
/* blob NULL: writes the needed length (value length + 49) and returns 0. */
MODCRYPTO_API int export_secret(int32_t id, const uint8_t *password, int32_t password_len, uint8_t *blob,
                                int32_t *blob_len);
MODCRYPTO_API int import_secret(const uint8_t *blob, int32_t blob_len, const uint8_t *password,
                                int32_t password_len, int32_t *id);

MODCRYPTO_END_DECLS

#endif
