/* MACs and HMACs with secret keys, shared by signing and verification. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/keylist.h"
#include "modcrypto/mac.h"
#include "module/src/frame.h"
#include "module/src/mech.h"
#include "module/src/ops/ops.h"

/* Turns a secret-key object into a key the crypto library can use, then starts, feeds and finishes
   a MAC with it. mac_op_init finds the key and allocates the state, and mac_bind checks the object
   and either imports its bytes or uses a key the library already holds. Update and final then work
   on the bound state without freeing it, which is left to the caller. The table gives the MAC
   length in bytes for a mechanism and also decides what counts as a MAC mechanism. */
typedef struct mac_row {
  CK_MECHANISM_TYPE mechanism;
  CK_ULONG mac_len;
} mac_row;

static const mac_row MAC_ROWS[] = {
    {CKM_GOST28147_MAC, 4}, {0xD4321024, 4},       {0xD432101F, 8},       {CKM_GOSTR3411_HMAC, 32},
    {0xD4321014, 32},       {0xD4321015, 64},      {CKM_MD2_HMAC, 16},    {CKM_MD5_HMAC, 16},
    {CKM_SHA_1_HMAC, 20},   {CKM_SHA224_HMAC, 28}, {CKM_SHA256_HMAC, 32}, {CKM_SHA384_HMAC, 48},
    {CKM_SHA512_HMAC, 64},
};

static const mac_row *mac_row_of(CK_MECHANISM_TYPE m)
{
  for (size_t i = 0; i < sizeof MAC_ROWS / sizeof MAC_ROWS[0]; i++) {
    if (MAC_ROWS[i].mechanism == m)
      return &MAC_ROWS[i];
  }
  return NULL;
}

bool ops_is_mac_mechanism(CK_MECHANISM_TYPE mechanism)
{
  return mac_row_of(mechanism) != NULL;
}

uint32_t mac_import_key(mac_op *state, CK_MECHANISM_TYPE mechanism, const uint8_t *oid, CK_ULONG oid_len,
                        const uint8_t *value, CK_ULONG value_len, bool meshing)
{
  if (state == NULL)
    return RC_BAD_STATE;
  state->alg = alg2lib(mechanism, value_len);
  /* An algorithm of 0 means the library has none for this mechanism and key length. */
  if (state->alg == 0)
    return CKR_MECHANISM_INVALID;
  state->param = cprm2lib(mechanism, oid, oid_len);
  state->key_type = type2lib(mechanism, value_len);
  int rc = import_plain(value, (int32_t)value_len, (uint8_t)state->key_type, (uint8_t)state->param, &state->key_id);
  if (rc != CR_OK)
    return (uint32_t)rc;
  /* Set before meshing, so that if meshing fails the imported key is still marked as this state's
     own when the caller frees it. */
  state->owned = true;
  if (meshing && (rc = key_meshing_secret(state->key_id)) != CR_OK)
    return (uint32_t)rc;
  return 0;
}

/* The parameter OID of a MAC key: CKA_GOST28147_PARAMS or CKA_GOSTR3411_PARAMS, never both. */
static CK_RV mac_key_oid(const obj *o, const uint8_t **oid, CK_ULONG *len)
{
  const obj_attr *a = ops_attr(o, CKA_GOST28147_PARAMS);
  const obj_attr *b = ops_attr(o, CKA_GOSTR3411_PARAMS);
  /* An attribute longer than OPS_MAX_PARAMS counts as absent: with one of 200 bytes and one of 9,
     the short one is used. The pointer handed out still belongs to the object. */
  bool has_a = a != NULL && a->value != NULL && a->len <= OPS_MAX_PARAMS;
  bool has_b = b != NULL && b->value != NULL && b->len <= OPS_MAX_PARAMS;
  if (has_a && has_b)
    return CKR_KEY_TYPE_INCONSISTENT;
  const obj_attr *use = has_a ? a : has_b ? b : NULL;
  *oid = use != NULL ? use->value : NULL;
  *len = use != NULL ? use->len : 0;
  return CKR_OK;
}

static uint32_t mac_bind(mac_op *state, CK_MECHANISM_TYPE m, const obj *o, bool verify)
{
  CK_ULONG cls = 0, key_type = 0;
  if (ops_attr_ulong(o, CKA_CLASS, &cls, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK || cls != CKO_SECRET_KEY ||
      !ops_attr_true(o, CKA_ENCRYPT))
    return CKR_KEY_TYPE_INCONSISTENT;
  if (ops_attr_ulong(o, CKA_KEY_TYPE, &key_type, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK)
    return CKR_KEY_TYPE_INCONSISTENT;
  const obj_attr *value = ops_attr(o, CKA_VALUE);
  bool has_value = value != NULL && value->value != NULL;
  CK_ULONG bits = 0;
  int32_t lib_id = 0;
  if (has_value) {
    /* The cap of OPS_MAX_VALUE applies to signing, while the size check of the mechanism applies
       to verification as well. */
    if ((!verify && value->len > OPS_MAX_VALUE) || !is_key_size(m, value->len))
      return CKR_KEY_SIZE_RANGE;
  } else {
    const obj_attr *vb = ops_attr(o, CKA_VALUE_BITS);
    if (!obj_library_key(o, &lib_id) || vb == NULL || vb->value == NULL)
      return CKR_KEY_TYPE_INCONSISTENT;
    /* Signing insists on a full CK_ULONG here. Verification goes on with bits at 0, and alg2lib
       then decides whether size 0 is acceptable. */
    if (!verify && vb->len != sizeof bits)
      return RC_BAD_STATE;
    if (vb->len == sizeof bits)
      memcpy(&bits, vb->value, sizeof bits);
  }
  if (!is_key_cons(m, key_type))
    return CKR_KEY_TYPE_INCONSISTENT;
  const uint8_t *oid = NULL;
  CK_ULONG oid_len = 0;
  CK_RV rv = mac_key_oid(o, &oid, &oid_len);
  if (rv != CKR_OK)
    return (uint32_t)rv;
  bool meshing = ops_attr_true(o, CKA_KEY_MESHING);
  state->mechanism = m;
  state->mac = mac_alloc();
  if (state->mac == NULL)
    return CKR_HOST_MEMORY;
  uint32_t rc = 0;
  if (has_value) {
    rc = mac_import_key(state, m, oid, oid_len, value->value, value->len, meshing);
  } else {
    /* The size is stored in bits but looked up in bytes, so 256 becomes 32, as value_len would be
       on the import path. */
    state->alg = alg2lib(m, bits / 8);
    state->param = cprm2lib(m, oid, oid_len);
    state->key_type = type2lib(m, bits / 8);
    state->key_id = lib_id;
    /* The key belongs to the library key object and has to outlast this operation. */
    state->owned = false;
    if (state->alg == 0)
      rc = CKR_MECHANISM_INVALID;
  }
  if (rc != 0)
    return rc;
  /* There is no NULL check, so the mechanism must have passed ops_is_mac_mechanism first, as it
     does in C_SignInit. */
  state->mac_len = mac_row_of(m)->mac_len;
  int lib = mac_init(state->mac, (int)state->alg, (int)state->param, state->key_id);
  return lib == CR_OK ? 0 : ops_lib_code(lib);
}

CK_RV mac_op_init(session *s, mac_op **field, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, bool verify)
{
  obj *o = NULL;
  uint32_t rc = ops_key_get(s, key, &o);
  /* The algorithm can depend on the key size, which is not known yet. The mechanism is refused
     early when neither size 0 nor 32 gives one; mac_bind repeats the lookup with the real size. */
  if (rc == 0 && alg2lib(mechanism, 0) == 0 && alg2lib(mechanism, 32) == 0)
    rc = CKR_MECHANISM_INVALID;
  if (rc == 0) {
    *field = calloc(1, sizeof **field);
    rc = *field == NULL ? CKR_HOST_MEMORY : mac_bind(*field, mechanism, o, verify);
  }
  if (rc != 0)
    mac_state_free(field);
  /* The code is already translated here, so C_SignInit passes it to slot_unlock_result and not to
     ops_leave. */
  return rc == 0 ? CKR_OK : err2ret((int32_t)rc, 0);
}

uint32_t mac_op_update(mac_op *state, const uint8_t *data, CK_ULONG len)
{
  /* A NULL pointer with length 0 is accepted as an empty part. */
  if (state == NULL || state->mac == NULL || (data == NULL && len != 0))
    return RC_BAD_STATE;
  uint32_t processed = 0;
  int rc = mac_update(state->mac, data, (uint32_t)len, &processed);
  /* The library refuses an update past the key's usage limit whole and gives no value afterwards,
   * so a MAC over part of the data is never produced. */
  return rc == CR_OK ? 0 : ops_lib_code(rc);
}

uint32_t mac_op_final(mac_op *state, uint8_t *out, uint32_t *out_len)
{
  if (state == NULL || state->mac == NULL)
    return RC_BAD_STATE;
  int rc = mac_dofinal(state->mac, out, out_len);
  return rc == CR_OK ? 0 : ops_lib_code(rc);
}
