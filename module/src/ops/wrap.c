/* C_WrapKey and C_UnwrapKey: 256-bit secret keys under a GOST 28147-89 key-encryption key. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/kdf.h"
#include "modcrypto/keylist.h"
#include "module/src/frame.h"
#include "module/src/mech.h"
#include "module/src/ops/ops.h"

static const uint8_t OID_CP_HASH[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};

int32_t ops_lib_key_type(CK_KEY_TYPE type)
{
  switch (type) {
  case CKK_EC: return CR_KEY_EC_PRIVATE;
  case CKK_DES3: return CR_KEY_DES3;
  case CKK_AES: return CR_KEY_AES256;
  case CKK_GOSTR3410: return CR_KEY_GOST3410_256;
  case CKK_GOSTR3411: case CKK_GOST28147: return CR_KEY_GOST28147;
  case CKK_GOSTR3410_512: return CR_KEY_GOST3410_512;
  case CKK_KUZNYECHIK: return CR_KEY_GOST3412_128;
  case CKK_MAGMA: return CR_KEY_GOST3412_64;
  default: return -1;
  }
}

/* An object lookup's error: PKCS#11 codes as they are, the module's own codes as the given one. */
/* A key by its handle; one kept in a data file only while the file still holds it. */
static uint32_t key_object(session *s, CK_OBJECT_HANDLE handle, obj **out)
{
  uint32_t rc = object_get(s, handle, out);
  if (rc == 0 && (handle & HANDLE_KIND_MASK) == HANDLE_DATA)
    rc = obj_still_on_token(get_slot(s->slot_id), handle, *out);
  return rc;
}
static uint32_t lookup_error(uint32_t rc, CK_RV own)
{
  return rc <= 0x5FFF ? rc : (uint32_t)own;
}

/* The S-box set of a key-encryption key: from its CKA_GOST28147_PARAMS, the CryptoPro hash set when
 * it has none. */
static uint32_t kek_sbox(CK_MECHANISM_TYPE m, const obj *kek)
{
  const obj_attr *a = ops_attr(kek, CKA_GOST28147_PARAMS);
  if (a == NULL || a->value == NULL || a->len == 0 || a->len > OPS_MAX_PARAMS)
    return cprm2lib(m, OID_CP_HASH, sizeof OID_CP_HASH);
  return cprm2lib(m, a->value, a->len);
}

/* The library key of an object: its value imported (*imported set) or its library id. */
static uint32_t key_take(const obj *o, CK_MECHANISM_TYPE m, uint8_t key_type, uint8_t param, CK_RV size_error,
                         CK_RV id_error, int32_t *id, bool *imported)
{
  *imported = false;
  const obj_attr *value = ops_attr(o, CKA_VALUE);
  if (value != NULL && value->value != NULL) {
    if (value->len > OPS_MAX_VALUE || !is_key_size(m, value->len))
      return (uint32_t)size_error;
    int rc = import_plain(value->value, (int32_t)value->len, key_type, param, id);
    if (rc != CR_OK)
      return (uint32_t)rc;
    *imported = true;
    return 0;
  }
  return obj_library_key(o, id) ? 0 : (uint32_t)id_error;
}

static bool is_secret_with(const obj *o, CK_ATTRIBUTE_TYPE usage)
{
  CK_ULONG cls = 0;
  return ops_attr_ulong(o, CKA_CLASS, &cls, CKR_ATTRIBUTE_VALUE_INVALID) == CKR_OK && cls == CKO_SECRET_KEY &&
         (usage == 0 || ops_attr_true(o, usage));
}

static bool kek_type_ok(const obj *o, CK_MECHANISM_TYPE m)
{
  CK_ULONG type = 0;
  return ops_attr_ulong(o, CKA_KEY_TYPE, &type, CKR_KEY_TYPE_INCONSISTENT) == CKR_OK && is_key_cons(m, type);
}

static uint32_t wrap(session *s, slot_rec *slot, CK_MECHANISM *m, CK_OBJECT_HANDLE hWrapping, CK_OBJECT_HANDLE hKey,
                     CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
  obj *kek_obj = NULL, *key_obj = NULL;
  uint32_t found = key_object(s, hWrapping, &kek_obj);
  if (found != 0)
    return lookup_error(found, CKR_WRAPPING_KEY_HANDLE_INVALID);
  if ((found = key_object(s, hKey, &key_obj)) != 0)
    return lookup_error(found, CKR_KEY_HANDLE_INVALID);
  if (!is_secret_with(kek_obj, CKA_WRAP))
    return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
  if (!is_secret_with(key_obj, 0))
    return CKR_KEY_NOT_WRAPPABLE;
  if (!ops_attr_true(key_obj, CKA_EXTRACTABLE))
    return CKR_KEY_UNEXTRACTABLE;
  if (!kek_type_ok(kek_obj, m->mechanism))
    return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
  CK_ULONG key_type = 0;
  if (ops_attr_ulong(key_obj, CKA_KEY_TYPE, &key_type, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK ||
      !(key_type == CKK_AES || key_type == CKK_GOST28147 || key_type == CKK_KUZNYECHIK || key_type == CKK_MAGMA))
    return CKR_KEY_TYPE_INCONSISTENT;
  uint8_t ukm[8] = {0};
  const uint8_t *ukm_ptr = ukm;
  CK_ULONG ukm_len = sizeof ukm;
  if (m->mechanism == CKM_VENDOR_WRAP_RANDOM_UKM) {
    if (m->pParameter != NULL || m->ulParameterLen != 0)
      return CKR_MECHANISM_PARAM_INVALID;
    if (ops_card(slot) == NULL)
      return CKR_TOKEN_NOT_PRESENT;
  } else if (m->mechanism == CKM_GOST28147_KEY_WRAP) {
    if ((m->pParameter == NULL) != (m->ulParameterLen == 0))
      return CKR_MECHANISM_PARAM_INVALID;
    if (m->pParameter != NULL) {
      ukm_ptr = m->pParameter;
      ukm_len = m->ulParameterLen;
    }
  } else {
    return CKR_MECHANISM_INVALID;
  }
  if (out == NULL) {
    *out_len = WRAPPED_KEY_LEN;
    return 0;
  }
  if (*out_len < WRAPPED_KEY_LEN) {
    *out_len = WRAPPED_KEY_LEN;
    return CKR_BUFFER_TOO_SMALL;
  }
  uint32_t sbox = kek_sbox(m->mechanism, kek_obj);
  uint32_t rc = 0;
  if (m->mechanism == CKM_VENDOR_WRAP_RANDOM_UKM)
    rc = prng_state_challenge(&s->states->ivgen, ops_card(slot), sizeof ukm, ukm);
  int32_t kek = 0, key = 0;
  bool kek_imported = false, key_imported = false;
  if (rc == 0)
    rc = key_take(kek_obj, m->mechanism, CR_KEY_GOST28147, (uint8_t)sbox, CKR_WRAPPING_KEY_SIZE_RANGE,
                  CKR_WRAPPING_KEY_TYPE_INCONSISTENT, &kek, &kek_imported);
  if (rc == 0)
    rc = key_take(key_obj, m->mechanism, (uint8_t)ops_lib_key_type(key_type), 0, CKR_KEY_SIZE_RANGE,
                  CKR_TEMPLATE_INCONSISTENT, &key, &key_imported);
  if (rc == 0) {
    uint32_t produced = WRAPPED_KEY_LEN;
    int lib = key_wrap(KEK_AS_STORED, (int)sbox, kek, key, ukm_ptr, (uint32_t)ukm_len, out, &produced);
    rc = lib == CR_OK ? 0 : (uint32_t)lib;
  }
  if (kek_imported)
    clear_secret(kek);
  if (key_imported)
    clear_secret(key);
  if (rc == 0)
    *out_len = WRAPPED_KEY_LEN;
  return rc;
}

CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_session(hSession) == NULL)
    return CKR_SESSION_HANDLE_INVALID;
  if (pMechanism == NULL || pulWrappedKeyLen == NULL)
    return CKR_ARGUMENTS_BAD;
  if (mech_check(pMechanism->mechanism, CKF_WRAP) != CKR_OK)
    return CKR_MECHANISM_INVALID;
  session *s = NULL;
  slot_rec *slot = NULL;
  rv = ops_enter(hSession, false, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  uint32_t rc = wrap(s, slot, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
  return ops_leave(s->slot_id, rc);
}

static uint32_t unwrap(session *s, slot_rec *slot, CK_MECHANISM *m, CK_OBJECT_HANDLE hUnwrapping,
                       const uint8_t *wrapped, CK_ULONG wrapped_len, const CK_ATTRIBUTE *templ, CK_ULONG count,
                       CK_OBJECT_HANDLE *out)
{
  obj *kek_obj = NULL;
  uint32_t found = key_object(s, hUnwrapping, &kek_obj);
  if (found != 0)
    return lookup_error(found, CKR_UNWRAPPING_KEY_HANDLE_INVALID);
  if (!is_secret_with(kek_obj, CKA_UNWRAP) || !kek_type_ok(kek_obj, m->mechanism))
    return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
  uint32_t sbox = kek_sbox(m->mechanism, kek_obj);
  if (m->mechanism != CKM_GOST28147_KEY_WRAP && m->mechanism != CKM_VENDOR_WRAP_RANDOM_UKM)
    return CKR_MECHANISM_INVALID;
  if (wrapped_len != WRAPPED_KEY_LEN)
    return CKR_WRAPPED_KEY_LEN_RANGE;
  obj *o = NULL;
  uint32_t rc = obj_create(&o);
  if (rc == 0)
    rc = obj_template(o, templ, count);
  if (rc == 0 && ops_template_sets_value(o))
    rc = CKR_TEMPLATE_INCONSISTENT;
  CK_ULONG key_type = CKK_GOST28147;
  if (rc == 0 && ops_attr(o, CKA_KEY_TYPE) != NULL && obj_get_ulong(o, ATTR_KEY_TYPE, &key_type) != 0)
    rc = CKR_TEMPLATE_INCONSISTENT;
  bool meshing = rc == 0 && ops_attr_true(o, CKA_KEY_MESHING);
  int32_t kek = 0, key = 0;
  bool kek_imported = false, key_made = false;
  if (rc == 0)
    rc = key_take(kek_obj, m->mechanism, CR_KEY_GOST28147, (uint8_t)sbox, CKR_UNWRAPPING_KEY_SIZE_RANGE,
                  CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, &kek, &kek_imported);
  if (rc == 0) {
    int lib = key_unwrap(KEK_AS_STORED, (int)sbox, kek, wrapped, (uint32_t)wrapped_len,
                         (uint8_t)ops_lib_key_type(key_type), &key);
    rc = lib == CR_OK ? 0 : CKR_WRAPPED_KEY_INVALID;
    key_made = lib == CR_OK;
  }
  if (kek_imported)
    clear_secret(kek);
  if (rc == 0)
    rc = obj_session_key_set_hidden(o, key_type, 256, key, false);
  if (rc == 0)
    key_made = false; /* the object owns the key now: it goes with the object */
  if (rc == 0 && meshing && key_meshing_secret(key) != CR_OK)
    rc = RC_BAD_STATE;
  if (rc != 0) {
    /* A key the caller never receives does not stay in the key list. */
    if (key_made)
      clear_secret(key);
    object_release(o);
    return rc;
  }
  return obj_put(s, slot, o, out);
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                  CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                  CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_session(hSession) == NULL)
    return CKR_SESSION_HANDLE_INVALID;
  if (pMechanism == NULL || pWrappedKey == NULL || phKey == NULL)
    return CKR_ARGUMENTS_BAD;
  if (mech_check(pMechanism->mechanism, CKF_UNWRAP) != CKR_OK)
    return CKR_MECHANISM_INVALID;
  session *s = NULL;
  slot_rec *slot = NULL;
  rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  uint32_t rc = unwrap(s, slot, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                       ulAttributeCount, phKey);
  return ops_leave(s->slot_id, rc);
}
