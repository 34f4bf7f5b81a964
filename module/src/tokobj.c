#include <stdlib.h>
#include <string.h>

#include "modcrypto/digest.h"
#include "modcrypto/keylist.h"
#include "module/src/app.h"
#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/objects.h"
#include "module/src/ops/ops.h"

#define RECORD_HEADER 8
#define POINT_BUFFER 255

static const CK_BBOOL TRUE_VALUE = CK_TRUE;

/* Attributes the module derives from the key pair itself: never stored in a key-info record. */
static bool derived_from_key(CK_ATTRIBUTE_TYPE type)
{
  static const CK_ATTRIBUTE_TYPE derived[] = {
    CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_VALUE, CKA_OBJECT_ID, CKA_KEY_TYPE, CKA_SIGN, CKA_VERIFY,
    CKA_DERIVE, CKA_VALUE_BITS, CKA_VALUE_LEN, CKA_LOCAL, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
    CKA_MODIFIABLE,
  };
  for (size_t i = 0; i < sizeof derived / sizeof derived[0]; ++i)
    if (derived[i] == type)
      return true;
  return false;
}

static void put_u32(uint8_t *at, uint32_t v)
{
  memcpy(at, &v, 4);
}

static uint32_t get_u32(const uint8_t *at)
{
  uint32_t v;
  memcpy(&v, at, 4);
  return v;
}

uint32_t obj2raw(const obj *o, uint8_t **out, uint32_t *len, bool key_mode)
{
  *out = NULL;
  *len = 0;
  size_t total = 4;
  uint32_t count = 0;
  for (int i = 0; i < ATTR_COUNT; ++i) {
    const obj_attr *a = o->slots[i];
    if (a == NULL || a->implied || (key_mode && derived_from_key(a->type)))
      continue;
    total += RECORD_HEADER + a->len;
    count++;
  }
  if (total > UINT32_MAX)
    return RC_BAD_STATE;
  uint8_t *buffer = malloc(total);
  if (buffer == NULL)
    return CKR_HOST_MEMORY;
  put_u32(buffer, count);
  size_t at = 4;
  for (int i = 0; i < ATTR_COUNT; ++i) {
    const obj_attr *a = o->slots[i];
    if (a == NULL || a->implied || (key_mode && derived_from_key(a->type)))
      continue;
    put_u32(buffer + at, (uint32_t)a->type);
    put_u32(buffer + at + 4, (uint32_t)a->len);
    if (a->len != 0)
      memcpy(buffer + at + RECORD_HEADER, a->value, a->len);
    at += RECORD_HEADER + a->len;
  }
  *out = buffer;
  *len = (uint32_t)total;
  return 0;
}

/* Reads the attribute records into an object; a record running past the buffer fails the load. */
static uint32_t parse_record(obj *o, const uint8_t *record, uint32_t len)
{
  if (record == NULL || len < 4 || (int32_t)get_u32(record) <= 0)
    return 0;
  uint32_t count = get_u32(record);
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (len - at < RECORD_HEADER)
      return RC_BAD_STATE;
    CK_ATTRIBUTE attr;
    attr.type = get_u32(record + at);
    uint32_t value_len = get_u32(record + at + 4);
    at += RECORD_HEADER;
    if (value_len > len - at)
      return RC_BAD_STATE;
    CK_ULONG widened = 0;
    attr.pValue = (void *)(record + at);
    attr.ulValueLen = value_len;
    if (value_len != 0 && (attr.type == CKA_CLASS || attr.type == CKA_CERTIFICATE_TYPE ||
                           attr.type == CKA_KEY_TYPE || attr.type == CKA_HW_FEATURE_TYPE)) {
      /* Stored with 4 or with 8 bytes: both read as the same CK_ULONG. */
      uint32_t narrow = 0;
      memcpy(&narrow, record + at, value_len < 4 ? value_len : 4);
      widened = narrow;
      attr.pValue = &widened;
      attr.ulValueLen = sizeof widened;
    }
    uint32_t rc = ext_attr_set(o, &attr);
    if (rc != 0)
      return rc;
    at += value_len;
  }
  return 0;
}

/* The bytes a well-formed record occupies at the start of a buffer (the token pads nothing). */
static uint32_t record_extent(const uint8_t *record, uint32_t len)
{
  if (len < 4 || (int32_t)get_u32(record) <= 0)
    return len < 4 ? 0 : 4;
  uint32_t count = get_u32(record);
  size_t at = 4;
  for (uint32_t i = 0; i < count && len - at >= RECORD_HEADER; ++i) {
    uint32_t value_len = get_u32(record + at + 4);
    if (value_len > len - at - RECORD_HEADER)
      return len;
    at += RECORD_HEADER + value_len;
  }
  return (uint32_t)at;
}

uint32_t raw2obj(session *s, slot_rec *slot, CK_ULONG id, const uint8_t *record, uint32_t len, bool token,
                 obj **out, CK_OBJECT_HANDLE *handle)
{
  obj *o = NULL;
  uint32_t rc = obj_create(&o);
  if (rc != 0)
    return rc;
  CK_BBOOL token_value = token ? CK_TRUE : CK_FALSE;
  rc = parse_record(o, record, len);
  if (rc == 0) rc = int_attr_set_value(o, ATTR_TOKEN, &token_value, 1);
  if (rc == 0) rc = int_attr_set_value(o, ATTR_PRIVATE, &TRUE_VALUE, 1);
  if (rc == 0) rc = int_attr_set_value(o, ATTR_OBJECT_ID, &id, sizeof id);
  if (rc != 0) {
    obj_destroy(o);
    return rc;
  }
  o->size = len;
  if (token && slot->token != NULL && slot->token->objects != NULL &&
      ht_exists(slot->token->objects, *handle) == 0) {
    /* Already loaded: the object there stays. */
    obj_destroy(o);
    if (out != NULL)
      *out = NULL;
    return CKR_OBJECT_HANDLE_INVALID;
  }
  rc = obj_add_to_list(s, slot, o, handle, token);
  if (rc != 0) {
    obj_destroy(o);
    return rc;
  }
  if (out != NULL)
    *out = o;
  return 0;
}

static void drop_handle(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle)
{
  del_from_list(s->objects, handle);
  if (slot->token != NULL)
    del_from_list(slot->token->objects, handle);
}

uint32_t raw2pubkey(session *s, slot_rec *slot, CK_ULONG key_slot, const uint8_t *point, uint32_t point_len,
                    uint32_t alg_code, int32_t param_code, const uint8_t *record, uint32_t record_len, bool token,
                    CK_OBJECT_HANDLE *handle, obj **out)
{
  CK_OBJECT_HANDLE h = !token ? 0 : handle != NULL ? *handle : (key_slot | HANDLE_PUBLIC);
  obj *o = NULL;
  uint32_t rc = raw2obj(s, slot, key_slot, record, record_len, token, &o, &h);
  if (rc != 0)
    return rc;
  rc = obj_public_key_set(o, key_slot, alg_code, param_code, point, point_len, token, token);
  if (rc != 0) {
    drop_handle(s, slot, h);
    return rc;
  }
  o->size = record_len;
  if (handle != NULL)
    *handle = h;
  if (out != NULL)
    *out = o;
  return 0;
}

typedef struct removal {
  CK_OBJECT_HANDLE handle;
  CK_SLOT_ID slot_id;
} removal;

/* A destroyed object can be known only to sessions of its own slot: token objects belong to the
 * slot's token, session objects to one session. Those sessions are guarded by the slot lock the
 * destroying call holds; the sessions of other slots are left alone, their state is not ours to
 * touch. A running search goes on without the handle. */
static void forget_in_session(session *other, void *ctx)
{
  const removal *r = ctx;
  if (other->slot_id != r->slot_id)
    return;
  if (other->objects != NULL && ht_exists(other->objects, r->handle) == 0)
    del_from_list(other->objects, r->handle);
  find_state_drop(other->search, r->handle);
}

static bool same_place(CK_OBJECT_HANDLE handle, CK_OBJECT_HANDLE kind, CK_ULONG number)
{
  CK_OBJECT_HANDLE has = handle & HANDLE_KIND_MASK;
  bool kind_matches = kind == HANDLE_DATA ? has == HANDLE_DATA : (has == HANDLE_PRIVATE || has == HANDLE_PUBLIC);
  return kind_matches && (handle & HANDLE_NUMBER_MASK) == number;
}

/* Every object loaded for a key slot (both keys) or a data file, of any generation, leaves the token's
 * table and every session of the slot. */
static void forget_place(slot_rec *slot, CK_OBJECT_HANDLE kind, CK_ULONG number)
{
  ht_table *table = slot->token != NULL ? slot->token->objects : NULL;
  for (bool any = table != NULL; any;) {
    any = false;
    ht_iter *it = NULL;
    if (ht_iter_init(table, &it) != 0)
      return;
    CK_OBJECT_HANDLE found = 0;
    for (; ht_iter_valid(it) && !any; ht_iter_inc(it)) {
      uint64_t key = 0;
      void *value = NULL;
      ht_iter_deref(it, &key, &value);
      any = same_place(key, kind, number);
      found = key;
    }
    ht_iter_destroy(it);
    if (any) {
      del_from_list(table, found);
      removal r = {found, slot->id};
      sessions_for_each(forget_in_session, &r);
    }
  }
}

static token_seen *seen_at(token_rec *token, CK_OBJECT_HANDLE kind, CK_ULONG number)
{
  if (kind == HANDLE_DATA)
    return number < TOKEN_SEEN_FILES ? &token->seen_files[number] : NULL;
  return number < TOKEN_SEEN_KEYS ? &token->seen_keys[number] : NULL;
}

/* A data file's identity: the GOST R 34.11-2012 (256-bit) digest of its contents. */
static uint32_t file_identity(const uint8_t *contents, uint32_t len, uint8_t out[32])
{
  cr_handle_t *d = NULL;
  uint32_t rc = ops_digest_new(CR_ALG_GOST3411_2012, 38, NULL, &d);
  uint32_t out_len = 32;
  if (rc == 0 && ((len != 0 && digest_update(d, contents, len) != CR_OK) || digest_dofinal(d, out, &out_len) != CR_OK))
    rc = RC_BAD_STATE;
  digest_free(d);
  return rc;
}

/* The generation and number of the handles for what the token holds now at a place, given its identity
 * (NULL: unknown, the current generation): what this process saw there before keeps its handles,
 * anything else gets the next generation, and the objects of the earlier one leave the tables.
 * *changed (when given) tells whether the place holds something this process did not see there. */
static CK_OBJECT_HANDLE seen_handle(slot_rec *slot, CK_OBJECT_HANDLE kind, CK_ULONG number, const uint8_t *identity,
                                    uint32_t len, bool *changed)
{
  token_rec *token = slot->token;
  token_seen *seen = seen_at(token, kind, number);
  if (seen == NULL)
    return number;
  if (identity != NULL && len != 0 && len <= sizeof seen->identity &&
      (seen->len != len || memcmp(seen->identity, identity, len) != 0)) {
    if (seen->len != 0) {
      forget_place(slot, kind, number);
      seen->generation++;
    }
    if (changed != NULL)
      *changed = true;
    memcpy(seen->identity, identity, len);
    seen->len = len;
  }
  return ((CK_OBJECT_HANDLE)seen->generation << HANDLE_GENERATION_SHIFT) | number;
}

CK_OBJECT_HANDLE obj_token_key_handle(slot_rec *slot, CK_ULONG key_slot, const uint8_t *point, uint32_t point_len)
{
  return seen_handle(slot, HANDLE_PRIVATE, key_slot, point, point_len, NULL) | HANDLE_PRIVATE;
}

/* A data file's handle for its contents. */
static uint32_t data_handle(slot_rec *slot, CK_ULONG number, const uint8_t *contents, uint32_t len,
                            CK_OBJECT_HANDLE *handle)
{
  uint8_t identity[32];
  uint32_t rc = file_identity(contents, len, identity);
  if (rc == 0)
    *handle = seen_handle(slot, HANDLE_DATA, number, identity, sizeof identity, NULL) | HANDLE_DATA;
  return rc;
}

/* The contents of its data file a token object keeps for the checks before it is used. */
static uint32_t keep_contents(obj *o, const uint8_t *contents, uint32_t len)
{
  uint8_t *copy = malloc(len != 0 ? len : 1);
  if (copy == NULL)
    return CKR_HOST_MEMORY;
  if (len != 0)
    memcpy(copy, contents, len);
  free(o->stored);
  o->stored = copy;
  o->stored_len = len;
  return 0;
}

uint32_t err2obj(session *s, slot_rec *slot, CK_ULONG id, CK_ULONG size, CK_OBJECT_HANDLE handle)
{
  obj *o = NULL;
  uint32_t rc = obj_create(&o);
  if (rc != 0)
    return rc;
  CK_ULONG cls = CKO_HW_FEATURE;
  CK_BBOOL no = CK_FALSE;
  rc = int_attr_set_value(o, ATTR_CLASS, &cls, sizeof cls);
  if (rc == 0) rc = int_attr_set_value(o, ATTR_TOKEN, &TRUE_VALUE, 1);
  if (rc == 0) rc = int_attr_set_value(o, ATTR_PRIVATE, &TRUE_VALUE, 1);
  if (rc == 0) rc = int_attr_set_value(o, attr_index(CKA_MODIFIABLE), &no, 1);
  if (rc == 0) rc = int_attr_set_value(o, ATTR_OBJECT_ID, &id, sizeof id);
  if (rc != 0) {
    obj_destroy(o);
    return rc;
  }
  o->size = size;
  return obj_add_to_list(s, slot, o, &handle, true);
}

/* A key-info record read into a buffer of 255 bytes; a failed read is an empty record. */
static uint32_t read_key_record(sc_card *card, CK_ULONG key_slot, uint8_t *buffer, uint32_t *len)
{
  memset(buffer, 0, TOKEN_INFO_RECORD_MAX);
  uint32_t size = TOKEN_INFO_RECORD_MAX;
  uint32_t rc = inter_get_raw_info(card, key_slot, buffer, &size);
  if (RC_IS_TRANSPORT(rc))
    return rc;
  *len = rc != 0 && rc != RC_APP_CONTENT ? 0 : record_extent(buffer, TOKEN_INFO_RECORD_MAX);
  return 0;
}

/* An entry that could not be read for want of the card is not an unreadable entry: the load fails
 * instead of keeping a placeholder in the key's place. The key's public point comes first: it tells
 * whether the slot still holds the key this process saw there (the same handles) or another one (the
 * next generation's, with the slot's cached record and parameters read again). */
static uint32_t load_key_pair(session *s, slot_rec *slot, CK_ULONG n)
{
  sc_card *card = &slot->token->conn;
  uint8_t point[POINT_BUFFER];
  uint32_t point_len = sizeof point;
  uint32_t point_rc = inter_get_pub_key(card, n, point, &point_len);
  if (RC_IS_TRANSPORT(point_rc))
    return point_rc;
  bool changed = false;
  CK_OBJECT_HANDLE base = point_rc == 0 ? seen_handle(slot, HANDLE_PRIVATE, n, point, point_len, &changed)
                                        : seen_handle(slot, HANDLE_PRIVATE, n, NULL, 0, NULL);
  if (changed)
    app_cache_forget_key(card, n);
  uint8_t record[TOKEN_INFO_RECORD_MAX];
  uint32_t record_len = 0;
  uint32_t rc = read_key_record(card, n, record, &record_len);
  uint32_t family = 0, param_code = 0, usage = 0;
  int32_t size_field = 0;
  CK_OBJECT_HANDLE priv_handle = base | HANDLE_PRIVATE;
  CK_OBJECT_HANDLE pub_handle = base | HANDLE_PUBLIC;
  if (rc == 0)
    rc = inter_get_priv_key(card, n, &family, &param_code, &usage, &size_field);
  if (RC_IS_TRANSPORT(rc))
    return rc;
  if (rc != 0) {
    err2obj(s, slot, n, 0, priv_handle);
  } else {
    obj *o = NULL;
    rc = raw2obj(s, slot, n, record, record_len, true, &o, &priv_handle);
    if (rc == CKR_OBJECT_HANDLE_INVALID)
      return 0; /* loaded before */
    if (rc == 0) {
      rc = obj_private_key_set(o, n, family, (int32_t)(int8_t)param_code, (usage & 0x08) != 0,
                               (usage & 0x60) != 0);
      o->size = record_len + (CK_ULONG)(int64_t)size_field;
      if (rc != 0) {
        drop_handle(s, slot, priv_handle);
        err2obj(s, slot, n, (CK_ULONG)(int64_t)size_field, priv_handle);
      } else if (point_rc == 0) {
        obj_remember_key_point(o, point, point_len);
      }
    } else {
      err2obj(s, slot, n, 0, priv_handle);
    }
  }
  if (point_rc != 0) {
    err2obj(s, slot, n, 0, pub_handle);
    return 0;
  }
  obj *pub = NULL;
  if (raw2pubkey(s, slot, n, point, point_len, family, (int32_t)(int8_t)param_code, record, record_len, true,
                 &pub_handle, &pub) != 0)
    err2obj(s, slot, n, record_len, pub_handle);
  else
    obj_remember_key_point(pub, point, point_len);
  return 0;
}

/* The token's lists (key pairs, data files) must be read: without them the token would seem empty. */
static uint32_t load_key_pairs(session *s, slot_rec *slot)
{
  CK_ULONG *list = NULL;
  uint32_t count = 0;
  uint32_t rc = inter_get_containers(&slot->token->conn, &list, &count);
  if (rc != 0)
    return rc;
  for (uint32_t i = count; rc == 0 && i-- > 0;)
    rc = load_key_pair(s, slot, list[i]);
  free(list);
  return rc;
}

static uint32_t load_data_files(session *s, slot_rec *slot)
{
  sc_card *card = &slot->token->conn;
  uint8_t entries[APP_DATA_FILES * APP_LIST_ENTRY];
  uint32_t count = APP_DATA_FILES;
  uint32_t rc = app_enum_data_files(card, entries, &count);
  if (rc != 0)
    return rc;
  for (uint32_t i = count; i-- > 0;) {
    CK_ULONG f = entries[i * APP_LIST_ENTRY];
    /* the listing just read every file: the contents come from the file cache */
    uint8_t *contents = NULL;
    uint32_t len = 0;
    rc = app_read_data_file(card, f, &contents, &len);
    if (rc == RC_APP_NO_KEY_INFO || RC_IS_TRANSPORT(rc)) {
      free(contents);
      if (rc != RC_APP_NO_KEY_INFO)
        return rc;
      continue;
    }
    CK_OBJECT_HANDLE handle = seen_handle(slot, HANDLE_DATA, f, NULL, 0, NULL) | HANDLE_DATA;
    obj *o = NULL;
    if (rc != 0 || data_handle(slot, f, contents, len, &handle) != 0)
      err2obj(s, slot, f, 0, handle);
    else if (ht_exists(slot->token->objects, handle) != 0 &&
             (raw2obj(s, slot, f, contents, len, true, &o, &handle) != 0 || keep_contents(o, contents, len) != 0))
      err2obj(s, slot, f, len, handle);
    free(contents);
  }
  return 0;
}

uint32_t obj_enum(session *s, uint32_t mode)
{
  slot_rec *slot = get_slot(s->slot_id);
  if (slot == NULL)
    return CKR_SLOT_ID_INVALID;
  if (mode == ENUM_NONE)
    return 0;
  token_rec *token = slot->token;
  if (token == NULL)
    return CKR_TOKEN_NOT_PRESENT;
  if (token->login != LOGIN_USER)
    return 0;
  if (token->objects == NULL && ht_init(&token->objects, TOKEN_OBJECT_BUCKETS) != 0)
    return CKR_HOST_MEMORY;
  uint32_t present = 0;
  uint32_t rc = inter_is_app_present(&token->conn, &present);
  if (rc != 0 || !present)
    return rc;
  if (mode == ENUM_ALL || mode == ENUM_KEYS)
    rc = load_key_pairs(s, slot);
  if (rc == 0 && (mode == ENUM_ALL || mode == ENUM_DATA))
    rc = load_data_files(s, slot);
  return rc;
}

/* A handle of the given range kept in CKA_OBJECT_ID. */
static uint32_t handle_from_object_id(const obj *o, CK_OBJECT_HANDLE range, CK_OBJECT_HANDLE *handle)
{
  CK_ULONG value = 0;
  uint32_t rc = obj_get_ulong(o, ATTR_OBJECT_ID, &value);
  if (rc != 0)
    return rc;
  if ((value & HANDLE_KIND_MASK) != range)
    return RC_BAD_STATE;
  *handle = value;
  return 0;
}

static uint32_t put_token_object(session *s, slot_rec *slot, obj *o, CK_OBJECT_HANDLE *handle)
{
  token_rec *token = slot->token;
  if (token == NULL)
    return RC_BAD_STATE;
  if (!s->rw)
    return CKR_SESSION_READ_ONLY;
  CK_ULONG cls = 0;
  uint32_t rc = obj_get_ulong(o, ATTR_CLASS, &cls);
  if (rc != 0)
    return rc;
  bool priv = false;
  rc = obj_get_bool(o, ATTR_PRIVATE, false, &priv);
  if (rc != 0 || !priv)
    return rc != 0 ? rc : CKR_ATTRIBUTE_VALUE_INVALID;
  if (s->login != LOGIN_USER)
    return CKR_USER_NOT_LOGGED_IN;
  if (cls > CKO_SECRET_KEY)
    return CKR_FUNCTION_REJECTED;
  CK_OBJECT_HANDLE h = 0;
  uint8_t *raw = NULL;
  uint32_t raw_len = 0;
  if (cls == CKO_DATA || cls == CKO_CERTIFICATE || cls == CKO_SECRET_KEY) {
    rc = obj2raw(o, &raw, &raw_len, false);
    uint64_t f = 0;
    if (rc == 0)
      rc = app_create_data_file(&token->conn, raw, raw_len, &f);
    if (rc == 0)
      rc = data_handle(slot, f, raw, raw_len, &h);
    if (rc == 0)
      rc = keep_contents(o, raw, raw_len);
    if (rc == 0) {
      CK_ULONG id = f;
      rc = int_attr_set_value(o, ATTR_OBJECT_ID, &id, sizeof id);
    }
    o->size = raw_len;
  } else if (cls == CKO_PUBLIC_KEY) {
    rc = handle_from_object_id(o, HANDLE_PUBLIC, &h);
    CK_ULONG id = h & HANDLE_NUMBER_MASK;
    if (rc == 0)
      rc = int_attr_set_value(o, ATTR_OBJECT_ID, &id, sizeof id);
  } else {
    rc = handle_from_object_id(o, HANDLE_PRIVATE, &h);
    CK_ULONG id = h & HANDLE_NUMBER_MASK;
    if (rc == 0)
      rc = int_attr_set_value(o, ATTR_OBJECT_ID, &id, sizeof id);
    if (rc == 0)
      rc = obj2raw(o, &raw, &raw_len, true);
    if (rc == 0)
      rc = inter_update_container(&token->conn, id, raw, raw_len);
  }
  free(raw);
  if (rc != 0)
    return rc;
  if (token->objects == NULL && ht_init(&token->objects, TOKEN_OBJECT_BUCKETS) != 0)
    return CKR_HOST_MEMORY;
  o->owner = s;
  rc = add_to_list(token->objects, h, o);
  if (rc != 0)
    return rc;
  *handle = h;
  return 0;
}

uint32_t obj_put(session *s, slot_rec *slot, obj *o, CK_OBJECT_HANDLE *handle)
{
  if (slot == NULL)
    return CKR_SLOT_ID_INVALID;
  bool token = false;
  uint32_t rc = obj_get_bool(o, ATTR_TOKEN, false, &token);
  if (rc == 0)
    rc = token ? put_token_object(s, slot, o, handle) : obj_add_to_list(s, slot, o, handle, false);
  if (rc != 0)
    obj_destroy(o);
  return rc;
}

uint32_t obj_write_back(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle, obj *o)
{
  token_rec *token = slot->token;
  if (token == NULL)
    return CKR_SLOT_ID_INVALID;
  CK_ULONG cls = 0;
  uint32_t rc = obj_get_ulong(o, ATTR_CLASS, &cls);
  if (rc != 0)
    return rc;
  uint8_t *raw = NULL;
  uint32_t raw_len = 0;
  CK_OBJECT_HANDLE kind = handle & HANDLE_KIND_MASK;
  CK_ULONG number = handle & HANDLE_NUMBER_MASK;
  if ((cls == CKO_DATA || cls == CKO_CERTIFICATE || cls == CKO_SECRET_KEY) && kind == HANDLE_DATA) {
    rc = obj2raw(o, &raw, &raw_len, false);
    if (rc == 0)
      rc = keep_contents(o, raw, raw_len);
    if (rc == 0)
      rc = app_write_data_file(&token->conn, number, raw, raw_len);
    /* the file now holds what this process wrote: the same object, under the same handles */
    uint8_t identity[32];
    token_seen *seen = rc == 0 ? seen_at(token, HANDLE_DATA, number) : NULL;
    if (seen != NULL && file_identity(raw, raw_len, identity) == 0) {
      memcpy(seen->identity, identity, sizeof identity);
      seen->len = sizeof identity;
    }
  } else if (cls == CKO_PRIVATE_KEY && kind == HANDLE_PRIVATE) {
    rc = obj2raw(o, &raw, &raw_len, true);
    if (rc == 0)
      rc = inter_update_container(&token->conn, number, raw, raw_len);
  } else if (!(cls == CKO_PUBLIC_KEY && kind == HANDLE_PUBLIC)) {
    rc = CKR_FUNCTION_REJECTED;
  }
  free(raw);
  return rc;
}

uint32_t token_del_obj(session *s, token_rec *token, CK_OBJECT_HANDLE handle)
{
  if (token == NULL)
    return CKR_TOKEN_NOT_PRESENT;
  obj *o = NULL;
  if (object_get(s, handle, &o) != 0)
    return 0;
  bool on_token = false;
  if (obj_get_bool(o, ATTR_TOKEN, false, &on_token) != 0 || !on_token)
    return 0;
  CK_ULONG cls = 0;
  uint32_t rc = obj_get_ulong(o, ATTR_CLASS, &cls);
  if (rc != 0)
    return rc;
  CK_OBJECT_HANDLE kind = handle & HANDLE_KIND_MASK;
  CK_ULONG low = handle & HANDLE_NUMBER_MASK;
  if (cls == CKO_HW_FEATURE)
    cls = kind == HANDLE_PRIVATE ? CKO_PRIVATE_KEY : kind == HANDLE_DATA ? CKO_DATA : CKO_VENDOR_DEFINED;
  switch (cls) {
  case CKO_DATA:
  case CKO_CERTIFICATE:
  case CKO_SECRET_KEY:
    return app_remove_data_file(&token->conn, low);
  case CKO_PUBLIC_KEY:
    return 0;
  case CKO_PRIVATE_KEY:
    return inter_lock_container(&token->conn, low, NULL);
  default:
    return CKR_FUNCTION_REJECTED;
  }
}

uint32_t obj_remove(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle, bool destroy_on_token)
{
  if (slot == NULL)
    return CKR_SLOT_ID_INVALID;
  obj *o = NULL;
  if (object_get(s, handle, &o) != 0)
    return CKR_OBJECT_HANDLE_INVALID;
  bool token = false;
  uint32_t rc = obj_get_bool(o, ATTR_TOKEN, false, &token);
  if (rc != 0)
    return rc;
  if (token && slot->token == NULL)
    return RC_BAD_STATE;
  /* Only a read-write session changes the token: a reader that takes a token key for one of its own
   * session keys must not wipe it off the card. */
  if (destroy_on_token && token && !s->rw)
    return CKR_SESSION_READ_ONLY;
  /* A library key goes with the object that owns it, when its last table lets it go (obj_destroy). */
  if (destroy_on_token && token) {
    /* a public key's removal changes nothing on the token: its key pair may already be gone */
    if ((handle & HANDLE_KIND_MASK) != HANDLE_PUBLIC)
      rc = obj_still_on_token(slot, handle, o);
    if (rc == 0)
      rc = token_del_obj(s, slot->token, handle);
    if (rc != 0)
      return rc;
  }
  bool owned = !token && o->owner == s;
  del_from_list(token ? slot->token->objects : s->objects, handle);
  if (owned || (token && destroy_on_token)) {
    removal r = {handle, slot->id};
    sessions_for_each(forget_in_session, &r);
  }
  return 0;
}

void obj_forget_key_slot(slot_rec *slot, CK_ULONG key_slot)
{
  if (slot != NULL)
    forget_place(slot, HANDLE_PRIVATE, key_slot);
}

void obj_remember_key_point(obj *priv, const uint8_t *point, uint32_t point_len)
{
  if (point_len > sizeof priv->key_point)
    return;
  memcpy(priv->key_point, point, point_len);
  priv->key_point_len = point_len;
}

/* 0 when the point the token's key slot holds now is the one the private key was loaded with (or none
 * was recorded); else the slot's old objects go and the next search reads the token's keys again, which
 * finds the new one. */
static uint32_t key_point_check(slot_rec *slot, CK_ULONG key_slot, const obj *priv, const uint8_t *point,
                                uint32_t point_len)
{
  if (priv->key_point_len == 0 ||
      (point_len == priv->key_point_len && memcmp(point, priv->key_point, point_len) == 0))
    return 0;
  obj_forget_key_slot(slot, key_slot);
  app_cache_forget_key(&slot->token->conn, key_slot);
  slot->token->last_mode = ENUM_NONE;
  return CKR_KEY_HANDLE_INVALID;
}

#define SW_SECURITY_NOT_SATISFIED 0x6982u

/* The token's refusal to show a place for another reason than a missing login: nothing is there. */
static bool place_refused(uint32_t rc)
{
  return rc >= 0x6000u && rc <= 0x6FFFu && rc != SW_SECURITY_NOT_SATISFIED;
}

uint32_t obj_still_on_token(slot_rec *slot, CK_OBJECT_HANDLE handle, const obj *o)
{
  CK_OBJECT_HANDLE kind = handle & HANDLE_KIND_MASK;
  token_rec *token = slot != NULL ? slot->token : NULL;
  if (kind == 0 || token == NULL)
    return 0;
  CK_ULONG number = handle & HANDLE_NUMBER_MASK;
  uint32_t rc = 0;
  bool same = false;
  if (kind == HANDLE_DATA) {
    if (o->stored == NULL)
      return 0;
    app_cache_forget_file(&token->conn, number);
    uint8_t *contents = NULL;
    uint32_t len = 0;
    rc = app_read_data_file(&token->conn, number, &contents, &len);
    same = rc == 0 && len == o->stored_len && (len == 0 || memcmp(contents, o->stored, len) == 0);
    free(contents);
  } else {
    if (o->key_point_len == 0)
      return 0;
    uint8_t point[POINT_BUFFER];
    uint32_t point_len = sizeof point;
    rc = inter_get_pub_key(&token->conn, number, point, &point_len);
    same = rc == 0 && point_len == o->key_point_len && memcmp(point, o->key_point, point_len) == 0;
  }
  if (same)
    return 0;
  if (rc != 0 && !place_refused(rc))
    return rc;
  forget_place(slot, kind, number);
  if (kind == HANDLE_DATA)
    app_cache_forget_file(&token->conn, number);
  else
    app_cache_forget_key(&token->conn, number);
  token->last_mode = ENUM_NONE;
  return CKR_OBJECT_HANDLE_INVALID;
}

uint32_t obj_key_still_on_token(slot_rec *slot, CK_ULONG key_slot, const obj *priv)
{
  if (slot == NULL || priv->key_point_len == 0 || slot->token == NULL)
    return 0;
  uint8_t point[POINT_BUFFER];
  uint32_t point_len = sizeof point;
  uint32_t rc = inter_get_pub_key(&slot->token->conn, key_slot, point, &point_len);
  return rc != 0 ? rc : key_point_check(slot, key_slot, priv, point, point_len);
}

uint32_t obj_derive_priv_pub(session *s, slot_rec *slot, CK_ULONG key_slot, const obj *priv, CK_OBJECT_HANDLE *handle,
                             obj **out)
{
  if (slot == NULL)
    return CKR_SLOT_ID_INVALID;
  token_rec *token = slot->token;
  if (token == NULL)
    return CKR_TOKEN_NOT_PRESENT;
  if (token->login != LOGIN_USER)
    return CKR_USER_NOT_LOGGED_IN;
  uint8_t record[TOKEN_INFO_RECORD_MAX];
  uint32_t record_len = 0;
  uint32_t family = 0, param_code = 0, usage = 0;
  int32_t size_field = 0;
  uint32_t rc = read_key_record(&token->conn, key_slot, record, &record_len);
  if (rc == 0)
    rc = inter_get_priv_key(&token->conn, key_slot, &family, &param_code, &usage, &size_field);
  uint8_t point[POINT_BUFFER];
  uint32_t point_len = sizeof point;
  if (rc == 0)
    rc = inter_get_pub_key(&token->conn, key_slot, point, &point_len);
  if (rc == 0)
    rc = key_point_check(slot, key_slot, priv, point, point_len);
  if (rc != 0)
    return rc;
  return raw2pubkey(s, slot, key_slot, point, point_len, family, (int32_t)(int8_t)param_code, record, record_len,
                    false, handle, out);
}
