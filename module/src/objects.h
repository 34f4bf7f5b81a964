/* Object records and their attributes, the object tables of tokens and sessions, and the storage of
 * token objects on the token.
 *
 * Object handles: the top two bits give the origin: 00 a session object, 01 a data file or
 * certificate on the token (low bits: the file number), 10 the private key of a key slot, 11 its
 * public key (low bits: the key-slot index). */
#ifndef DIDAVO_OBJECTS_H
#define DIDAVO_OBJECTS_H

#include <stdbool.h>
#include <stdint.h>

#include "module/src/ht.h"
#include "module/src/p11.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"

#define ATTR_COUNT 108
#define ATTR_CLASS 0
#define ATTR_TOKEN 1
#define ATTR_PRIVATE 2
#define ATTR_LABEL 3
#define ATTR_VALUE 5
#define ATTR_OBJECT_ID 6
#define ATTR_KEY_TYPE 21
#define ATTR_ID 23
#define ATTR_SIGN 29
#define ATTR_VERIFY 31
#define ATTR_DERIVE 33
#define ATTR_PUBLIC_EXPONENT 38
#define ATTR_VALUE_BITS 51
#define ATTR_VALUE_LEN 52
#define ATTR_EC_PARAMS 62
#define ATTR_GOSTR3410_PARAMS 85
#define ATTR_GOST28147_PARAMS 87
#define ATTR_HAS_RESET 90
#define ATTR_GOST512_PARAMS 107

#define HANDLE_KIND_MASK 0xC000000000000000ULL
#define HANDLE_DATA 0x4000000000000000ULL
#define HANDLE_PRIVATE 0x8000000000000000ULL
#define HANDLE_PUBLIC 0xC000000000000000ULL
#define HANDLE_LOW_MASK 0x3FFFFFFFFFFFFFFFULL
/* A token object's handle: its kind, the generation of what this process found at its place (bits 16
 * and up; 0 for the first object it saw there) and the key-slot index or file number (bits 0..15). */
#define HANDLE_NUMBER_MASK 0xFFFFULL
#define HANDLE_GENERATION_SHIFT 16

#define ENUM_NONE 0u
#define ENUM_ALL 1u
#define ENUM_KEYS 2u
#define ENUM_DATA 3u

#define TOKEN_INFO_RECORD_MAX 255

typedef struct obj_attr {
  CK_ATTRIBUTE_TYPE type;
  void *value;
  CK_ULONG len;
  bool implied; /* a value of the object's class the object did not state (objdefaults.c): never stored */
} obj_attr;

typedef struct obj {
  obj_attr *slots[ATTR_COUNT];
  session *owner;
  uint32_t refs;
  CK_ULONG size;
  /* A secret key whose value lives only in the crypto library: the library key this object owns.
   * Set only by the module when it makes such a key; it goes with the object. CKA_OBJECT_ID shows the
   * same id to callers, but no operation ever takes a key from an attribute a caller could write. */
  bool has_lib_key;
  int32_t lib_key;
  /* A token key: the public point the token held in its key slot when the key was loaded or made.
   * Another application may destroy the key and make a new one in the same slot; a point that no
   * longer matches shows that the handle names a key that is gone. Empty for every other object. */
  uint8_t key_point[128];
  uint32_t key_point_len;
  /* A token data object or certificate: the file's contents as loaded or written, for the same check. */
  uint8_t *stored;
  uint32_t stored_len;
} obj;

typedef struct find_state {
  CK_OBJECT_HANDLE *found;
  CK_ULONG count;
  CK_ULONG next;
} find_state;

uint32_t objs_init(void);
void objs_finalize(void);

/* Attribute index of a CKA type, or -1 when the module has no such attribute. */
int attr_index(CK_ATTRIBUTE_TYPE type);
bool attr_is_protected(int index);
uint32_t int_attr_set_value(obj *o, int index, const void *value, CK_ULONG len);
uint32_t int_attr_value_once(obj *o, int index, const void *value, CK_ULONG len);
uint32_t int_attr_get_value(const obj *o, int index, void *buffer, CK_ULONG *len);
uint32_t ext_attr_set(obj *o, const CK_ATTRIBUTE *attr);
uint32_t obj_template(obj *o, const CK_ATTRIBUTE *templ, CK_ULONG count);
/* Copies into the object every attribute it lacks (or holds only implied) and the other has. */
void obj_merge(obj *o, const obj *other);
/* The value of a CK_BBOOL attribute: absent gives `absent`. */
uint32_t obj_get_bool(const obj *o, int index, bool absent, bool *value);
/* A CK_ULONG-like attribute (CKA_CLASS, CKA_KEY_TYPE ...), at most 8 bytes. */
uint32_t obj_get_ulong(const obj *o, int index, CK_ULONG *value);

uint32_t obj_create(obj **out);
void obj_destroy(obj *o);
/* Wipes the library keys of destroyed objects that operations held, once none holds them; called
 * whenever an operation lets its library objects go. */
void obj_keys_settle(void);
void object_release(obj *o);
uint32_t object_get(session *s, CK_OBJECT_HANDLE handle, obj **out);
uint32_t add_to_list(ht_table *table, CK_OBJECT_HANDLE handle, obj *o);
uint32_t obj_add_to_list(session *s, slot_rec *slot, obj *o, CK_OBJECT_HANDLE *handle, bool token);
uint32_t del_from_list(ht_table *table, CK_OBJECT_HANDLE handle);
/* Empties an object table, dropping one reference of each object. */
void obj_table_clear(ht_table *table);

uint32_t obj_private_key_set(obj *o, CK_ULONG id, uint32_t alg_code, int32_t param_code, bool sign,
                             bool derive);
uint32_t obj_public_key_set(obj *o, CK_ULONG id, uint32_t alg_code, int32_t param_code, const uint8_t *point,
                            CK_ULONG point_len, bool token, bool local);
/* On success the object owns the library key: destroying the object wipes it from the key list. */
uint32_t obj_session_key_set_hidden(obj *o, CK_KEY_TYPE key_type, CK_ULONG bits, int32_t key_id, bool local);
/* The library key the object owns; false for every other object. */
bool obj_library_key(const obj *o, int32_t *key_id);
uint32_t obj_domain_set(obj *o, CK_KEY_TYPE key_type, const uint8_t *data, CK_ULONG len);

/* Token objects */
uint32_t obj2raw(const obj *o, uint8_t **out, uint32_t *len, bool key_mode);
uint32_t raw2obj(session *s, slot_rec *slot, CK_ULONG id, const uint8_t *record, uint32_t len, bool token,
                 obj **out, CK_OBJECT_HANDLE *handle);
uint32_t raw2pubkey(session *s, slot_rec *slot, CK_ULONG key_slot, const uint8_t *point, uint32_t point_len,
                    uint32_t alg_code, int32_t param_code, const uint8_t *record, uint32_t record_len, bool token,
                    CK_OBJECT_HANDLE *handle, obj **out);
uint32_t obj_enum(session *s, uint32_t mode);
uint32_t err2obj(session *s, slot_rec *slot, CK_ULONG id, CK_ULONG size, CK_OBJECT_HANDLE handle);
uint32_t obj_put(session *s, slot_rec *slot, obj *o, CK_OBJECT_HANDLE *handle);
uint32_t obj_write_back(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle, obj *o);
uint32_t token_del_obj(session *s, token_rec *token, CK_OBJECT_HANDLE handle);
uint32_t obj_remove(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle, bool destroy_on_token);
/* A key slot given to a new key pair: the objects still loaded for the key pair it held before (its
 * private key destroyed, here or by another application) leave the token's table and every session
 * of the slot. Called under the slot lock. */
void obj_forget_key_slot(slot_rec *slot, CK_ULONG key_slot);
/* Records on a token private key the public point its key slot holds now. */
void obj_remember_key_point(obj *priv, const uint8_t *point, uint32_t point_len);
/* 0 when the token's key slot still holds the key the private key object was loaded for (or nothing
 * was recorded); CKR_KEY_HANDLE_INVALID, the slot's objects forgotten, when another key took its place;
 * the token's refusal to show the slot's key as it came. Called under the slot lock; the object may be
 * gone afterwards. */
uint32_t obj_key_still_on_token(slot_rec *slot, CK_ULONG key_slot, const obj *priv);
/* 0 when the object is no token object, or when the token still holds at its place the object this
 * process loaded or made there; CKR_OBJECT_HANDLE_INVALID, the place's objects forgotten (the next
 * search reads it again), when another object took its place or the place is empty; the token's
 * refusal to show it. Called under the slot lock before anything changes or uses the object. */
uint32_t obj_still_on_token(slot_rec *slot, CK_OBJECT_HANDLE handle, const obj *o);
/* The handle of a new key pair's private key in key_slot, of the generation its public point gives. */
CK_OBJECT_HANDLE obj_token_key_handle(slot_rec *slot, CK_ULONG key_slot, const uint8_t *point, uint32_t point_len);
/* The public key of the private key priv in key_slot, made from what the token holds now; refused as
 * obj_key_still_on_token refuses when another key took the slot. */
uint32_t obj_derive_priv_pub(session *s, slot_rec *slot, CK_ULONG key_slot, const obj *priv, CK_OBJECT_HANDLE *handle,
                             obj **out);
void find_state_free(find_state **state);
/* Takes a handle out of the part of a search not yet returned (a destroyed object). */
void find_state_drop(find_state *state, CK_OBJECT_HANDLE handle);
/* The default attributes that C_CreateObject adds to a new object. */
const obj *objs_default(void);

/* Gives the object every attribute its class answers that it lacks, marked implied (never written to
 * the token). Objects get them when they enter an object table and when a setter gives them their
 * class; an object without a class gets none. */
uint32_t objdefaults_fill(obj *o);
/* A new key pair: CKA_ID and CKA_LABEL given for one half go to the other; given for both they
 * must be equal (CKR_TEMPLATE_INCONSISTENT). */
uint32_t objdefaults_share_pair(obj *priv, obj *pub);

/* The 21 domain-parameter objects of a new session. */
uint32_t crypto_fill_domain(session *s, slot_rec *slot);

#endif
