/*
 * Keeps PKCS#11 objects as arrays of attribute slots, indexed by the rows of attrib_xlate, and
 * files them in reference-counted handle tables of tokens and sessions. Caller templates overwrite
 * slots through ext_attr_set, while the key and domain setters go through int_attr_value_once, so
 * a template that contradicts the real key is refused. Adding an object to a table fills its class
 * defaults and takes a reference; the last release destroys it, wiping its values and its library
 * key. Keys still in use wait in a mutex-guarded list that obj_keys_settle retries. objs_init must
 * run before objs_default returns an object.
 */
#include "module/src/objects.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/keylist.h"
#include "module/src/frame.h"
#include "module/src/mech.h"

/* Attribute index -> CKA type; the index is the row number. */
static const CK_ATTRIBUTE_TYPE attrib_xlate[ATTR_COUNT] = {
  CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_OBJECT_ID,
  CKA_CERTIFICATE_TYPE, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_AC_ISSUER, CKA_OWNER, CKA_ATTR_TYPES, CKA_TRUSTED,
  CKA_CERTIFICATE_CATEGORY, CKA_JAVA_MIDP_SECURITY_DOMAIN, CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
  CKA_HASH_OF_ISSUER_PUBLIC_KEY, CKA_NAME_HASH_ALGORITHM, CKA_CHECK_VALUE, CKA_KEY_TYPE, CKA_SUBJECT, CKA_ID,
  CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN, CKA_SIGN_RECOVER, CKA_VERIFY,
  CKA_VERIFY_RECOVER, CKA_DERIVE, CKA_START_DATE, CKA_END_DATE, CKA_MODULUS, CKA_MODULUS_BITS,
  CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
  CKA_COEFFICIENT, CKA_PUBLIC_KEY_INFO, CKA_PRIME, CKA_SUBPRIME, CKA_BASE, CKA_PRIME_BITS, 0x134 /* subprime bits */,
  CKA_VALUE_BITS, CKA_VALUE_LEN, CKA_EXTRACTABLE, CKA_LOCAL, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
  CKA_KEY_GEN_MECHANISM, CKA_MODIFIABLE, CKA_COPYABLE, CKA_DESTROYABLE, CKA_ECDSA_PARAMS, CKA_EC_PARAMS,
  CKA_EC_POINT, CKA_SECONDARY_AUTH, CKA_AUTH_PIN_FLAGS, CKA_ALWAYS_AUTHENTICATE, CKA_WRAP_WITH_TRUSTED,
  CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE, CKA_DERIVE_TEMPLATE, CKA_OTP_FORMAT, CKA_OTP_LENGTH,
  CKA_OTP_TIME_INTERVAL, CKA_OTP_USER_FRIENDLY_MODE, CKA_OTP_CHALLENGE_REQUIREMENT, CKA_OTP_TIME_REQUIREMENT,
  CKA_OTP_COUNTER_REQUIREMENT, CKA_OTP_PIN_REQUIREMENT, CKA_OTP_COUNTER, CKA_OTP_TIME, CKA_OTP_USER_IDENTIFIER,
  CKA_OTP_SERVICE_IDENTIFIER, CKA_OTP_SERVICE_LOGO, CKA_OTP_SERVICE_LOGO_TYPE, CKA_GOSTR3410_PARAMS,
  CKA_GOSTR3411_PARAMS, CKA_GOST28147_PARAMS, CKA_HW_FEATURE_TYPE, CKA_RESET_ON_INIT, CKA_HAS_RESET,
  CKA_PIXEL_X, CKA_PIXEL_Y, CKA_RESOLUTION, CKA_CHAR_ROWS, CKA_CHAR_COLUMNS, CKA_COLOR, CKA_BITS_PER_PIXEL,
  CKA_CHAR_SETS, CKA_ENCODING_METHODS, CKA_MIME_TYPES, CKA_MECHANISM_TYPE, CKA_REQUIRED_CMS_ATTRIBUTES,
  CKA_DEFAULT_CMS_ATTRIBUTES, CKA_SUPPORTED_CMS_ATTRIBUTES, CKA_ALLOWED_MECHANISMS, CKA_VENDOR_DEFINED,
  CKA_GOSTR3410_512_PARAMS,
};

/* The attributes that C_SetAttributeValue never changes. */
static const CK_ATTRIBUTE_TYPE protected_types[] = {
  CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_OBJECT_ID, CKA_KEY_TYPE, CKA_SIGN, CKA_DERIVE, CKA_VALUE_BITS,
  CKA_EXTRACTABLE, CKA_LOCAL, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
};

/* True between a successful objs_init and objs_finalize; it stops a second init from leaking
   default_obj. */
static bool objects_ready;
static obj *default_obj;

/* The result doubles as the slot number in obj.slots, so attrib_xlate and the ATTR_ constants in
   the header must keep the same order. */
int attr_index(CK_ATTRIBUTE_TYPE type)
{
  /* From the last row: the type 0x180 has two rows and maps to the later one. */
  for (int i = ATTR_COUNT; i-- > 0;)
    if (attrib_xlate[i] == type)
      return i;
  return -1;
}

bool attr_is_protected(int index)
{
  /* An unknown type arrives here as the -1 of attr_index and counts as not protected, so the
     caller has to reject it separately. */
  if (index < 0 || index >= ATTR_COUNT)
    return false;
  /* Types are compared rather than indices, so reordering attrib_xlate does not disturb this list. */
  for (size_t i = 0; i < sizeof protected_types / sizeof protected_types[0]; ++i)
    if (protected_types[i] == attrib_xlate[index])
      return true;
  return false;
}

static void attr_free(obj_attr *a)
{
  if (a == NULL)
    return;
  if (a->value != NULL) {
    /* The value may be key material, so it is overwritten before the heap gets the block back. */
    secure_set(a->value, 0, a->len);
    free(a->value);
  }
  free(a);
}

/* Replaces a slot with a private copy of the value, whatever was there before. A NULL value or a
   zero length still makes the attribute present, with value NULL and len 0. The new record comes
   from calloc, so implied is false: a value set here counts as stated until a caller marks it
   otherwise. */
uint32_t int_attr_set_value(obj *o, int index, const void *value, CK_ULONG len)
{
  if (o == NULL)
    return RC_BAD_STATE;
  if (index < 0 || index >= ATTR_COUNT)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  obj_attr *a = calloc(1, sizeof *a);
  if (a == NULL)
    return CKR_HOST_MEMORY;
  a->type = attrib_xlate[index];
  if (value != NULL && len != 0) {
    a->value = malloc(len);
    if (a->value == NULL) {
      free(a);
      return CKR_HOST_MEMORY;
    }
    memcpy(a->value, value, len);
    a->len = len;
  }
  /* The old record goes only after the new one is complete. An allocation failure therefore leaves
     the object unchanged, and value may even point into the record being replaced. */
  attr_free(o->slots[index]);
  o->slots[index] = a;
  return 0;
}

/* Sets an attribute that must not contradict what the object already states. If a template gave
   CKA_TOKEN as false and a key setter asks for true, the result is CKR_TEMPLATE_INCONSISTENT; an
   equal value passes, and an implied one is simply replaced. */
uint32_t int_attr_value_once(obj *o, int index, const void *value, CK_ULONG len)
{
  if (o == NULL)
    return RC_BAD_STATE;
  if (index < 0 || index >= ATTR_COUNT)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  const obj_attr *held = o->slots[index];
  if (held != NULL && !held->implied) {
    /* A NULL value counts as length 0 whatever len says, matching how int_attr_set_value stores
       it; otherwise setting the same empty value twice would look like a conflict. */
    CK_ULONG want_len = value != NULL ? len : 0;
    if (held->len != want_len || (want_len != 0 && memcmp(held->value, value, want_len) != 0))
      return CKR_TEMPLATE_INCONSISTENT;
  }
  return int_attr_set_value(o, index, value, len);
}

/* Follows the two-call pattern of C_GetAttributeValue: a NULL buffer asks for the length, a second
   call fetches the bytes. With 32 bytes held and *len at 16, *len becomes 32, nothing is copied
   and CKR_BUFFER_TOO_SMALL comes back. */
uint32_t int_attr_get_value(const obj *o, int index, void *buffer, CK_ULONG *len)
{
  if (o == NULL || index < 0 || index >= ATTR_COUNT || o->slots[index] == NULL)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  const obj_attr *a = o->slots[index];
  /* A present but empty attribute is told apart from a missing one, and *len is left untouched in
     both cases. */
  if (a->value == NULL)
    return CKR_ATTRIBUTE_VALUE_INVALID;
  /* With neither buffer nor length the call is a plain test that the attribute has a value. */
  if (len == NULL)
    return buffer == NULL ? 0 : RC_BAD_STATE;
  if (buffer == NULL) {
    *len = a->len;
    return 0;
  }
  if (*len < a->len) {
    *len = a->len;
    return CKR_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, a->value, a->len);
  *len = a->len;
  return 0;
}

uint32_t ext_attr_set(obj *o, const CK_ATTRIBUTE *attr)
{
  if (attr == NULL)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  int index = attr_index(attr->type);
  if (index < 0)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  return int_attr_set_value(o, index, attr->pValue, attr->ulValueLen);
}

/* A CKA_CLASS of 8 bytes whose low 32 bits are negative is refused. */
static bool class_entry_ok(const CK_ATTRIBUTE *attr)
{
  /* Entries of another type, another length or without a value pass, since this check covers one
     case only. A class of 3 is accepted, while 0x80000000, the start of the vendor-defined range,
     is refused because bit 31 makes it negative. */
  if (attr->type != CKA_CLASS || attr->ulValueLen != 8 || attr->pValue == NULL)
    return true;
  CK_ULONG value;
  memcpy(&value, attr->pValue, 8);
  return (int32_t)(uint32_t)value >= 0;
}

/* Applies the entries in order and stops at the first failure, with the earlier ones already set.
   When a type occurs twice the later entry wins, because ext_attr_set overwrites. */
uint32_t obj_template(obj *o, const CK_ATTRIBUTE *templ, CK_ULONG count)
{
  for (CK_ULONG i = 0; i < count; ++i) {
    if (!class_entry_ok(&templ[i]))
      return CKR_ATTRIBUTE_VALUE_INVALID;
    uint32_t rc = ext_attr_set(o, &templ[i]);
    if (rc != 0)
      return rc;
  }
  return 0;
}

void obj_merge(obj *o, const obj *other)
{
  /* Values the object states itself are never overwritten. The implied mark is copied after the
     set because int_attr_set_value clears it; without that, a class default would turn into a
     stated value and could be stored. A slot whose copy fails keeps what it had. */
  for (int i = 0; i < ATTR_COUNT; ++i)
    if ((o->slots[i] == NULL || o->slots[i]->implied) && other->slots[i] != NULL &&
        int_attr_set_value(o, i, other->slots[i]->value, other->slots[i]->len) == 0)
      o->slots[i]->implied = other->slots[i]->implied;
}

uint32_t obj_get_bool(const obj *o, int index, bool absent, bool *value)
{
  const obj_attr *a = o->slots[index];
  if (a == NULL) {
    *value = absent;
    return 0;
  }
  if (a->value == NULL)
    return CKR_ATTRIBUTE_VALUE_INVALID;
  /* A non-NULL value has at least one byte, so past this check the length is exactly 1 and the
     single-byte read stays in bounds. */
  if (a->len > 1)
    return CKR_BUFFER_TOO_SMALL;
  *value = *(const uint8_t *)a->value != 0;
  return 0;
}

uint32_t obj_get_ulong(const obj *o, int index, CK_ULONG *value)
{
  const obj_attr *a = o->slots[index];
  if (a == NULL)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  if (a->value == NULL)
    return CKR_ATTRIBUTE_VALUE_INVALID;
  if (a->len > sizeof(CK_ULONG))
    return CKR_BUFFER_TOO_SMALL;
  /* Starting from zero lets a shorter value fill only the first bytes: on a little-endian machine
     a 4-byte 3 reads as 3, with no stray upper bytes. */
  CK_ULONG v = 0;
  memcpy(&v, a->value, a->len);
  *value = v;
  return 0;
}

/* The new object has no attributes and refs 0; the first reference is taken when add_to_list puts
   it in a table. Until then the creator has to destroy or release it. */
uint32_t obj_create(obj **out)
{
  *out = calloc(1, sizeof **out);
  return *out != NULL ? 0 : CKR_HOST_MEMORY;
}

/* Library keys whose object went while an operation still held them: the crypto library keeps a
 * referenced key, so each is wiped when its last operation lets go (obj_keys_settle). */
static pthread_mutex_t keys_pending_lock = PTHREAD_MUTEX_INITIALIZER;
static int32_t *keys_pending;
static size_t keys_pending_count;
/* Capacity of keys_pending in entries; the first keys_pending_count of them are waiting ids. */
static size_t keys_pending_cap;

static void obj_key_clear(int32_t id)
{
  /* Under the lock, so that an operation letting the key go meanwhile settles it afterwards. */
  pthread_mutex_lock(&keys_pending_lock);
  /* Any result other than "in use" ends the matter, so only keys held by an operation reach the
     list. */
  if (clear_secret(id) != CR_ERR_KEY_IN_USE) {
    pthread_mutex_unlock(&keys_pending_lock);
    return;
  }
  if (keys_pending_count == keys_pending_cap) {
    /* The list grows 8, 16, 32 and so on. The result of realloc goes to a separate pointer so that
       a failure does not lose the ids already queued. */
    size_t cap = keys_pending_cap == 0 ? 8 : keys_pending_cap * 2;
    int32_t *grown = realloc(keys_pending, cap * sizeof *grown);
    if (grown != NULL) {
      keys_pending = grown;
      keys_pending_cap = cap;
    }
  }
  if (keys_pending_count < keys_pending_cap)
    keys_pending[keys_pending_count++] = id;
  pthread_mutex_unlock(&keys_pending_lock);
}

void obj_keys_settle(void)
{
  pthread_mutex_lock(&keys_pending_lock);
  /* Compacts the list in place: kept never passes i, so no unread entry is overwritten. With ids
     5, 7, 9 and only 7 still in use, 7 moves to the front and the count becomes 1. */
  size_t kept = 0;
  for (size_t i = 0; i < keys_pending_count; i++) {
    if (clear_secret(keys_pending[i]) == CR_ERR_KEY_IN_USE)
      keys_pending[kept++] = keys_pending[i];
  }
  keys_pending_count = kept;
  /* Freeing the empty list also resets the capacity, so the next pending key starts again from a
     fresh array of 8. */
  if (kept == 0) {
    free(keys_pending);
    keys_pending = NULL;
    keys_pending_cap = 0;
  }
  pthread_mutex_unlock(&keys_pending_lock);
}

/* Destroys regardless of refs, so an object that a table may still hold must go through
   object_release instead. */
void obj_destroy(obj *o)
{
  if (o == NULL)
    return;
  if (o->has_lib_key)
    obj_key_clear(o->lib_key);
  for (int i = 0; i < ATTR_COUNT; ++i)
    attr_free(o->slots[i]);
  free(o->stored);
  free(o);
}

void object_release(obj *o)
{
  if (o == NULL)
    return;
  /* A count of 0 or 1 both lead to destruction, so an object that never entered a table can be
     released in the same way. */
  if (o->refs > 1)
    o->refs--;
  else
    obj_destroy(o);
}

/* Files an object under a handle that must be free. On failure no reference is taken and the
   object stays with the caller. */
uint32_t add_to_list(ht_table *table, CK_OBJECT_HANDLE handle, obj *o)
{
  if (table == NULL)
    return CKR_GENERAL_ERROR;
  /* ht_exists gives 0 when the handle is present. CKR_OBJECT_HANDLE_INVALID thus means "already
     taken" here, and obj_add_to_list relies on that meaning. */
  if (ht_exists(table, handle) == 0)
    return CKR_OBJECT_HANDLE_INVALID;
  /* Defaults go in before the object becomes reachable, so a lookup cannot find it without them. */
  uint32_t filled = objdefaults_fill(o);
  if (filled != 0)
    return filled;
  uint64_t rc = ht_put(table, handle, o);
  if (rc != 0)
    return (uint32_t)rc;
  o->refs++;
  return 0;
}

uint32_t del_from_list(ht_table *table, CK_OBJECT_HANDLE handle)
{
  void *value = NULL;
  if (table == NULL || ht_get(table, handle, &value) != 0)
    return CKR_OBJECT_HANDLE_INVALID;
  /* The entry leaves the table before the reference is dropped, so the table does not point at a
     destroyed object. */
  ht_remove(table, handle);
  object_release(value);
  return 0;
}

void obj_table_clear(ht_table *table)
{
  if (table == NULL)
    return;
  /* Each round takes the first entry with a new iterator and destroys that iterator before
     removing the entry, so no iterator of this loop is live while the table changes. */
  for (;;) {
    ht_iter *it = NULL;
    if (ht_iter_init(table, &it) != 0)
      return;
    uint64_t key = 0;
    void *value = NULL;
    bool any = ht_iter_valid(it) && ht_iter_deref(it, &key, &value) == 0;
    ht_iter_destroy(it);
    if (!any)
      return;
    del_from_list(table, key);
  }
}

/* Looks in the token's table first, then in the session's own. The pointer returned is borrowed:
   refs is not raised, so it is good only while the object stays in its table. */
uint32_t object_get(session *s, CK_OBJECT_HANDLE handle, obj **out)
{
  slot_rec *slot = get_slot(s->slot_id);
  if (slot == NULL)
    return CKR_SLOT_ID_INVALID;
  void *value = NULL;
  token_rec *token = session_token(s, slot);
  if (token != NULL) {
    if (token->objects == NULL)
      return CKR_OBJECT_HANDLE_INVALID;
    if (ht_get(token->objects, handle, &value) == 0) {
      *out = value;
      return 0;
    }
  }
  if (s->objects != NULL && ht_get(s->objects, handle, &value) == 0) {
    *out = value;
    return 0;
  }
  return CKR_OBJECT_HANDLE_INVALID;
}

#define HANDLE_ATTEMPTS (1ULL << 30)

/* A token object is filed under the handle the caller passes in; a session object gets a new one,
   written to *handle only on success. */
uint32_t obj_add_to_list(session *s, slot_rec *slot, obj *o, CK_OBJECT_HANDLE *handle, bool token)
{
  if (token) {
    token_rec *t = slot != NULL ? slot->token : NULL;
    if (t == NULL)
      return RC_BAD_STATE;
    /* The token's table is made on first use. */
    if (t->objects == NULL && ht_init(&t->objects, TOKEN_OBJECT_BUCKETS) != 0)
      return CKR_HOST_MEMORY;
    o->owner = s;
    uint32_t rc = add_to_list(t->objects, *handle, o);
    /* The duplicate is dropped and the call still succeeds. After a 0 for a token object, o may
       therefore be gone, and the loaded object has to be looked up through *handle. */
    if (rc == CKR_OBJECT_HANDLE_INVALID) {
      /* The object already loaded under that handle stays. */
      object_release(o);
      return 0;
    }
    return rc;
  }
  /* Draws handles until one is free, skipping 0 because PKCS#11 reserves it as the invalid handle.
     Only a taken handle leads to another draw; any other failure returns at once. */
  for (uint64_t attempt = 0; attempt < HANDLE_ATTEMPTS; ++attempt) {
    CK_OBJECT_HANDLE candidate = ht_next_handle();
    if (candidate == 0)
      continue;
    o->owner = s;
    uint32_t rc = add_to_list(s->objects, candidate, o);
    if (rc == CKR_OBJECT_HANDLE_INVALID)
      continue;
    if (rc == 0)
      *handle = candidate;
    return rc;
  }
  return 0xA3A00008u;
}

static const CK_BBOOL TRUE_VALUE = CK_TRUE;
static const CK_BBOOL FALSE_VALUE = CK_FALSE;
/* Expands to two arguments, the pointer and the length 1, so it fills both the value and len
   parameters of the attribute setters. */
#define BOOL_OF(b) ((b) ? &TRUE_VALUE : &FALSE_VALUE), 1

static uint32_t set_ulong_once(obj *o, int index, CK_ULONG value)
{
  /* Passing the address of a parameter is fine because the setter copies the bytes before
     returning. */
  return int_attr_value_once(o, index, &value, sizeof value);
}

/* Key type, sizes and the parameter attribute of a token key pair. */
typedef struct key_shape {
  CK_KEY_TYPE key_type;
  /* Private key size in bits; the public point takes bits / 4 bytes. */
  CK_ULONG bits;
  /* Slot that receives the parameter OID; it differs between 256-bit and 512-bit keys. */
  int param_index;
  /* Set by dev2params and only read here; the attribute setter makes its own copy. */
  const uint8_t *oid;
  CK_ULONG oid_len;
} key_shape;

/* The algorithm code and the parameter set must agree on the size: '#' goes with either size, '!'
   only with 256 bits. '!' with a 512-bit set gives CKR_KEY_TYPE_INCONSISTENT. */
static uint32_t key_shape_of(uint32_t alg_code, int32_t param_code, key_shape *shape)
{
  bool is512 = false;
  CK_RV rv = dev2params(param_code, &shape->oid, &shape->oid_len, &is512);
  if (rv != CKR_OK)
    return (uint32_t)rv;
  if (alg_code == '#' && is512) {
    shape->key_type = CKK_GOSTR3410_512;
    shape->bits = 512;
    shape->param_index = ATTR_GOST512_PARAMS;
    return 0;
  }
  if ((alg_code == '#' || alg_code == '!') && !is512) {
    shape->key_type = CKK_GOSTR3410;
    shape->bits = 256;
    shape->param_index = ATTR_GOSTR3410_PARAMS;
    return 0;
  }
  return CKR_KEY_TYPE_INCONSISTENT;
}

/* Describes a token private key on an object that may already carry template values; each one must
   agree or the chain stops. The first error is kept and later steps are skipped, leaving the
   attributes set so far in place. */
uint32_t obj_private_key_set(obj *o, CK_ULONG id, uint32_t alg_code, int32_t param_code, bool sign, bool derive)
{
  key_shape shape;
  uint32_t rc = key_shape_of(alg_code, param_code, &shape);
  if (rc == 0) rc = set_ulong_once(o, ATTR_CLASS, CKO_PRIVATE_KEY);
  if (rc == 0) rc = int_attr_value_once(o, ATTR_TOKEN, BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, ATTR_PRIVATE, BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_LOCAL), BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_MODIFIABLE), BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_NEVER_EXTRACTABLE), BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_ALWAYS_SENSITIVE), BOOL_OF(true));
  if (rc == 0) rc = set_ulong_once(o, ATTR_KEY_TYPE, shape.key_type);
  if (rc == 0) rc = int_attr_value_once(o, ATTR_SIGN, BOOL_OF(sign));
  if (rc == 0) rc = int_attr_value_once(o, ATTR_DERIVE, BOOL_OF(derive));
  if (rc == 0) rc = int_attr_value_once(o, shape.param_index, shape.oid, shape.oid_len);
  if (rc == 0) rc = set_ulong_once(o, ATTR_VALUE_BITS, shape.bits);
  /* In bytes: 256 bits give 32, 512 bits give 64. */
  if (rc == 0) rc = set_ulong_once(o, ATTR_VALUE_LEN, shape.bits / 8);
  if (rc == 0) rc = set_ulong_once(o, ATTR_OBJECT_ID, id);
  /* Comes last because the defaults depend on the class set above, and they fill only what is
     still lacking. */
  if (rc == 0) rc = objdefaults_fill(o);
  return rc;
}

uint32_t obj_public_key_set(obj *o, CK_ULONG id, uint32_t alg_code, int32_t param_code, const uint8_t *point,
                            CK_ULONG point_len, bool token, bool local)
{
  key_shape shape;
  uint32_t rc = key_shape_of(alg_code, param_code, &shape);
  /* A point is two coordinates of bits / 8 bytes each, so 64 bytes for a 256-bit key and 128 for a
     512-bit one. The check comes before any attribute is set. */
  if (rc == 0 && point_len != shape.bits / 4)
    rc = CKR_KEY_TYPE_INCONSISTENT;
  if (rc == 0) rc = set_ulong_once(o, ATTR_CLASS, CKO_PUBLIC_KEY);
  if (rc == 0) rc = int_attr_value_once(o, ATTR_TOKEN, BOOL_OF(token));
  if (rc == 0) rc = int_attr_value_once(o, ATTR_PRIVATE, BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_LOCAL), BOOL_OF(local));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_MODIFIABLE), BOOL_OF(false));
  if (rc == 0) rc = set_ulong_once(o, ATTR_KEY_TYPE, shape.key_type);
  if (rc == 0) rc = int_attr_value_once(o, ATTR_VERIFY, BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, shape.param_index, shape.oid, shape.oid_len);
  if (rc == 0) rc = set_ulong_once(o, ATTR_VALUE_BITS, shape.bits);
  /* Here the length is that of the whole point, unlike the private key, where it is bits / 8. */
  if (rc == 0) rc = set_ulong_once(o, ATTR_VALUE_LEN, point_len);
  if (rc == 0) rc = int_attr_value_once(o, ATTR_VALUE, point, point_len);
  if (rc == 0) rc = set_ulong_once(o, ATTR_OBJECT_ID, id);
  if (rc == 0) rc = objdefaults_fill(o);
  return rc;
}

/* Describes a secret key whose value stays in the crypto library, so no CKA_VALUE is set. A
   template conflict returns before the object takes the key, and the key then remains the caller's
   to clear. */
uint32_t obj_session_key_set_hidden(obj *o, CK_KEY_TYPE key_type, CK_ULONG bits, int32_t key_id, bool local)
{
  uint32_t rc = set_ulong_once(o, ATTR_CLASS, CKO_SECRET_KEY);
  if (rc == 0) rc = int_attr_value_once(o, ATTR_TOKEN, BOOL_OF(false));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_MODIFIABLE), BOOL_OF(false));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_SENSITIVE), BOOL_OF(true));
  if (rc == 0) rc = set_ulong_once(o, ATTR_KEY_TYPE, key_type);
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_LOCAL), BOOL_OF(local));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_ENCRYPT), BOOL_OF(true));
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_DECRYPT), BOOL_OF(true));
  if (rc == 0) rc = set_ulong_once(o, ATTR_VALUE_BITS, bits);
  /* Going through uint32_t prevents sign extension: an id of -1 is shown as 0xFFFFFFFF, not as a
     value with all upper bits set. */
  if (rc == 0) rc = set_ulong_once(o, ATTR_OBJECT_ID, (CK_ULONG)(uint32_t)key_id);
  if (rc == 0) {
    /* From here on obj_destroy clears this library key, so no other owner may clear it too. */
    o->has_lib_key = true;
    o->lib_key = key_id;
    rc = objdefaults_fill(o);
  }
  return rc;
}

bool obj_library_key(const obj *o, int32_t *key_id)
{
  /* Asks the flag, not the id, since an object without a library key also has lib_key 0 from
     calloc. *key_id is not written in that case. */
  if (!o->has_lib_key)
    return false;
  *key_id = o->lib_key;
  return true;
}

uint32_t obj_domain_set(obj *o, CK_KEY_TYPE key_type, const uint8_t *data, CK_ULONG len)
{
  uint32_t rc = set_ulong_once(o, ATTR_CLASS, CKO_DOMAIN_PARAMETERS);
  if (rc == 0) rc = int_attr_value_once(o, attr_index(CKA_MODIFIABLE), BOOL_OF(false));
  if (rc == 0) rc = set_ulong_once(o, ATTR_KEY_TYPE, key_type);
  /* RSA parameters consist of the public exponent; for the other key types the data identifies the
     parameter set and goes into CKA_OBJECT_ID. */
  if (rc == 0) rc = int_attr_value_once(o, key_type == CKK_RSA ? ATTR_PUBLIC_EXPONENT : ATTR_OBJECT_ID, data, len);
  if (rc == 0) rc = objdefaults_fill(o);
  return rc;
}

/* Clears the caller's pointer as well, so a repeated call does nothing. */
void find_state_free(find_state **state)
{
  if (state == NULL || *state == NULL)
    return;
  free((*state)->found);
  free(*state);
  *state = NULL;
}

void find_state_drop(find_state *state, CK_OBJECT_HANDLE handle)
{
  if (state == NULL)
    return;
  /* Handles before next were already returned and stay put, which keeps next valid. With found 4,
     7, 9, 7 and next 1, dropping 7 leaves 4, 9 and a count of 2. */
  CK_ULONG kept = state->next;
  for (CK_ULONG i = state->next; i < state->count; ++i)
    if (state->found[i] != handle)
      state->found[kept++] = state->found[i];
  state->count = kept;
}

/* Default CKA_ID and CKA_LABEL are one zero byte rather than empty, because an empty attribute
   reads back as CKR_ATTRIBUTE_VALUE_INVALID. */
static const uint8_t ZERO_BYTE = 0;

uint32_t objs_init(void)
{
  if (objects_ready)
    return CKR_GENERAL_ERROR;
  uint32_t rc = obj_create(&default_obj);
  if (rc == 0) rc = int_attr_set_value(default_obj, ATTR_TOKEN, BOOL_OF(false));
  if (rc == 0) rc = int_attr_set_value(default_obj, attr_index(CKA_LOCAL), BOOL_OF(false));
  if (rc == 0) rc = int_attr_set_value(default_obj, attr_index(CKA_MODIFIABLE), BOOL_OF(true));
  if (rc == 0) rc = int_attr_set_value(default_obj, ATTR_ID, &ZERO_BYTE, 1);
  if (rc == 0) rc = int_attr_set_value(default_obj, ATTR_LABEL, &ZERO_BYTE, 1);
  if (rc != 0) {
    /* Also covers a failed obj_create, where default_obj is NULL and obj_destroy returns at once. */
    obj_destroy(default_obj);
    default_obj = NULL;
    return rc;
  }
  objects_ready = true;
  return 0;
}

void objs_finalize(void)
{
  /* Gives waiting library keys one more try; those still held stay on the list, so operations
     should have let go of their keys by now. */
  obj_keys_settle();
  obj_destroy(default_obj);
  default_obj = NULL;
  objects_ready = false;
}

/* The object remains owned by this module and must not be released by the caller; the result is
   NULL before objs_init and after objs_finalize. */
const obj *objs_default(void)
{
  return default_obj;
}
