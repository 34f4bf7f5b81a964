/* C_DeriveKey: key agreement with a token key (the token computes the shared secret), key derivation
 * and key transport in the crypto library, and the public-key object of a token key. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/digest.h"
#include "modcrypto/kdf.h"
#include "modcrypto/keylist.h"
#include "module/src/app.h"
#include "module/src/frame.h"
#include "module/src/mech.h"
#include "module/src/ops/ops.h"

#define DERIVE_PARAM_LEN 40
#define TRANSPORT_PARAM_LEN 96
#define SECRET_MAX 512
#define KDF_TREE_METHOD 4
#define KDF_DIVERSIFY_METHOD 8
#define TARGET_GOST28147 1

static const uint8_t OID_TC26_Z[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};

/* The fields of both parameter records that key agreement needs. */
typedef struct agreement {
  uint32_t kdf;
  const uint8_t *pub;
  CK_ULONG pub_len;
  uint8_t *ukm;
  CK_ULONG ukm_len;
  int method;
  int sbox;
} agreement;

/* Key transport fields. */
typedef struct transport {
  uint32_t wrap_mode;
  const uint8_t *sbox_oid;
  CK_ULONG sbox_oid_len;
  uint8_t *enc_key;
  CK_ULONG enc_key_len;
  uint8_t *mac;
  CK_ULONG mac_len;
} transport;

static uint64_t field_at(const CK_MECHANISM *m, size_t offset)
{
  uint64_t v;
  memcpy(&v, (const uint8_t *)m->pParameter + offset, sizeof v);
  return v;
}

static void *pointer_at(const CK_MECHANISM *m, size_t offset)
{
  return (void *)(uintptr_t)field_at(m, offset);
}

static uint32_t agreement_read(const CK_MECHANISM *m, agreement *a)
{
  a->kdf = (uint32_t)field_at(m, 0);
  a->pub = pointer_at(m, 8);
  a->pub_len = field_at(m, 16);
  a->ukm = pointer_at(m, 24);
  a->ukm_len = field_at(m, 32);
  if (a->ukm == NULL || a->pub == NULL)
    return CKR_ARGUMENTS_BAD;
  CK_ULONG ukm_max = a->pub_len == 64 ? 32 : a->pub_len == 128 ? 64 : 0;
  if (ukm_max == 0 || a->ukm_len < 8 || a->ukm_len > ukm_max)
    return CKR_ARGUMENTS_BAD;
  switch (a->kdf) {
  case 1: a->method = 0; a->sbox = 0; break;
  case 9: case 0xD4321026: a->method = KDF_TREE_METHOD; a->sbox = 0; break;
  case 0xD4321025: a->method = KDF_DIVERSIFY_METHOD; a->sbox = 8; break;
  default: return CKR_ARGUMENTS_BAD;
  }
  return 0;
}

static uint32_t transport_read(const CK_MECHANISM *m, transport *t)
{
  t->wrap_mode = (uint32_t)field_at(m, 40);
  t->sbox_oid = pointer_at(m, 48);
  t->sbox_oid_len = (uint32_t)field_at(m, 56);
  t->enc_key = pointer_at(m, 64);
  t->enc_key_len = (uint32_t)field_at(m, 72);
  t->mac = pointer_at(m, 80);
  t->mac_len = (uint32_t)field_at(m, 88);
  if (t->wrap_mode > 2 || t->enc_key_len != 32 || t->mac_len != 4 || t->enc_key == NULL || t->mac == NULL)
    return CKR_ARGUMENTS_BAD;
  if (t->sbox_oid == NULL || t->sbox_oid_len == 0) {
    t->sbox_oid = OID_TC26_Z;
    t->sbox_oid_len = sizeof OID_TC26_Z;
  }
  return 0;
}

static int derive_target(CK_KEY_TYPE type, CK_ULONG secret_len)
{
  switch (type) {
  case CKK_EC: return 22;
  case CKK_DES3: return 12;
  case CKK_AES: return secret_len == 32 ? 11 : secret_len == 16 ? 9 : 10;
  case CKK_GOSTR3410: return 7;
  case CKK_GOSTR3411: case CKK_GOST28147: return secret_len <= 32 ? 1 : 0;
  case CKK_KUZNYECHIK: return 3;
  case CKK_GOSTR3410_512: return 8;
  case CKK_MAGMA: return 2;
  default: return 0;
  }
}

/* The shared secret of the token key and the peer's key, imported into the key list. */
static uint32_t shared_secret(sc_card *card, CK_ULONG key_index, const agreement *a, int32_t *id,
                              CK_ULONG *secret_len)
{
  uint8_t input[128 + 64];
  CK_ULONG half = a->pub_len / 2;
  memcpy(input, a->pub, a->pub_len);
  ops_reverse(input, half);
  ops_reverse(input + half, half);
  memcpy(input + a->pub_len, a->ukm, a->ukm_len);
  ops_reverse(input + a->pub_len, a->ukm_len);
  uint8_t secret[SECRET_MAX];
  uint32_t len = sizeof secret;
  uint32_t rc = app_get_shared_secret(card, key_index, input, (uint32_t)(a->pub_len + a->ukm_len), secret, &len);
  if (rc == 0) {
    int lib = import_plain(secret, (int32_t)len, CR_KEY_GOST2012_AGREED, 0, id);
    rc = lib == CR_OK ? 0 : (uint32_t)lib;
    *secret_len = len;
  }
  secure_set(secret, 0, sizeof secret);
  return rc;
}

static uint32_t session_key(int32_t secret, const agreement *a, int target, int32_t *id)
{
  const uint8_t *ukm = a->kdf == 1 ? NULL : a->ukm;
  uint32_t ukm_len = a->kdf == 1 ? 0 : (uint32_t)a->ukm_len;
  int lib = ka_session_key(secret, a->method, a->sbox, ukm, ukm_len, target, id);
  if (lib == CR_ERR_ALGORITHM)
    return CKR_TEMPLATE_INCONSISTENT; /* the template asks for a key type no agreement makes */
  return lib == CR_OK ? 0 : (uint32_t)lib;
}

/* The template's key description: key type (required), CKA_VALUE_BITS (default 256), meshing flag. */
static uint32_t template_key(obj *o, CK_KEY_TYPE *type, CK_ULONG *bits, bool *meshing)
{
  const obj_attr *t = ops_attr(o, CKA_KEY_TYPE);
  if (t == NULL || t->value == NULL)
    return CKR_TEMPLATE_INCOMPLETE;
  if (t->len != sizeof(CK_ULONG))
    return CKR_KEY_TYPE_INCONSISTENT;
  memcpy(type, t->value, sizeof *type);
  *bits = 256;
  const obj_attr *b = ops_attr(o, CKA_VALUE_BITS);
  if (b != NULL && b->value != NULL) {
    if (b->len != sizeof(CK_ULONG))
      return CKR_KEY_SIZE_RANGE;
    memcpy(bits, b->value, sizeof *bits);
  }
  *meshing = ops_attr_true(o, CKA_KEY_MESHING);
  return 0;
}

/* A fresh 32-byte content key: generator bytes seeded from the token's challenge and the system's
 * generator, whitened with GOST R 34.11-2012-256. */
static uint32_t fresh_key(session *s, sc_card *card, CK_KEY_TYPE type, const obj *templ, op_key *key)
{
  CK_MECHANISM_TYPE gen = ops_keygen_mechanism(type);
  if (gen == 0)
    return CKR_TEMPLATE_INCONSISTENT;
  uint8_t material[64];
  uint8_t value[32];
  uint32_t value_len = sizeof value;
  cr_handle_t *d = NULL;
  uint32_t rc = prng_state_challenge(&s->states->keygen, card, 32, material);
  if (rc == 0)
    rc = ops_system_random(material + 32, 32);
  if (rc == 0)
    rc = ops_digest_new(CR_ALG_GOST3411_2012, 38, NULL, &d);
  if (rc == 0 && (digest_update(d, material, sizeof material) != CR_OK || digest_dofinal(d, value, &value_len) != CR_OK))
    rc = RC_BAD_STATE;
  digest_free(d);
  const obj_attr *p = ops_attr(templ, CKA_GOST28147_PARAMS);
  bool has_p = p != NULL && p->value != NULL && p->len <= OPS_MAX_PARAMS;
  if (rc == 0)
    rc = import_key(key, gen, has_p ? p->value : NULL, has_p ? p->len : 0, value, sizeof value, false, false);
  secure_set(material, 0, sizeof material);
  secure_set(value, 0, sizeof value);
  return rc;
}

/* The library keys one derivation makes; those not handed out are deleted at the end. */
typedef struct derive_keys {
  int32_t secret, kek, result;
  bool has_secret, has_kek, has_result;
} derive_keys;

static void derive_keys_clear(derive_keys *k, bool keep_result)
{
  if (k->has_secret)
    clear_secret(k->secret);
  if (k->has_kek)
    clear_secret(k->kek);
  if (k->has_result && !keep_result)
    clear_secret(k->result);
}

static uint32_t derive_secret_key(session *s, slot_rec *slot, const CK_MECHANISM *m, CK_ULONG key_index, obj *o,
                                  derive_keys *keys, CK_ULONG *bits_out)
{
  CK_KEY_TYPE type = 0;
  CK_ULONG bits = 0;
  bool meshing = false;
  uint32_t rc = template_key(o, &type, &bits, &meshing);
  if (rc != 0)
    return rc;
  bool transport_mech = m->mechanism != CKM_GOST2012_DERIVE;
  CK_ULONG want = transport_mech ? TRANSPORT_PARAM_LEN : DERIVE_PARAM_LEN;
  if (m->pParameter == NULL || m->ulParameterLen != want)
    return CKR_MECHANISM_PARAM_INVALID;
  agreement a;
  transport t;
  memset(&t, 0, sizeof t);
  if ((rc = agreement_read(m, &a)) != 0)
    return rc;
  if (transport_mech && (rc = transport_read(m, &t)) != 0)
    return rc;
  sc_card *card = ops_card(slot);
  if (m->mechanism == CKM_VENDOR_KEY_TRANSPORT_SEND &&
      (rc = prng_state_challenge(&s->states->ivgen, card, a.ukm_len, a.ukm)) != 0)
    return rc;
  CK_ULONG secret_len = 0;
  if ((rc = shared_secret(card, key_index, &a, &keys->secret, &secret_len)) != 0)
    return rc;
  keys->has_secret = true;
  *bits_out = bits;
  if (!transport_mech) {
    rc = session_key(keys->secret, &a, derive_target(type, secret_len), &keys->result);
    keys->has_result = rc == 0;
    if (rc == 0 && meshing && key_meshing_secret(keys->result) != CR_OK)
      rc = RC_BAD_STATE;
    return rc;
  }
  if ((rc = session_key(keys->secret, &a, TARGET_GOST28147, &keys->kek)) != 0)
    return rc;
  keys->has_kek = true;
  int sbox = (int)cprm2lib(CKM_GOST28147, t.sbox_oid, t.sbox_oid_len);
  int mode = KEK_AS_STORED + (int)t.wrap_mode;
  if (m->mechanism == CKM_VENDOR_KEY_TRANSPORT_SEND) {
    op_key fresh;
    memset(&fresh, 0, sizeof fresh);
    rc = fresh_key(s, card, type, o, &fresh);
    if (fresh.owned) {
      keys->result = fresh.key_id;
      keys->has_result = true;
    }
    if (rc != 0)
      return rc;
    uint8_t wrapped[WRAPPED_KEY_LEN];
    uint32_t wrapped_len = sizeof wrapped;
    int lib = key_wrap(mode, sbox, keys->kek, keys->result, a.ukm, 8, wrapped, &wrapped_len);
    if (lib != CR_OK)
      return (uint32_t)lib;
    memcpy(a.ukm, wrapped, 8);
    memcpy(t.enc_key, wrapped + 8, 32);
    memcpy(t.mac, wrapped + 40, 4);
  } else {
    uint8_t wrapped[WRAPPED_KEY_LEN];
    memcpy(wrapped, a.ukm, 8);
    memcpy(wrapped + 8, t.enc_key, 32);
    memcpy(wrapped + 40, t.mac, 4);
    int lib = key_unwrap(mode, sbox, keys->kek, wrapped, sizeof wrapped, (uint8_t)ops_lib_key_type(type),
                         &keys->result);
    if (lib != CR_OK)
      return CKR_WRAPPED_KEY_INVALID;
    keys->has_result = true;
  }
  if (meshing && key_meshing_secret(keys->result) != CR_OK)
    return RC_BAD_STATE;
  return 0;
}

static uint32_t derive_public(session *s, slot_rec *slot, CK_ULONG key_index, const obj *base,
                              const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *out)
{
  if (!ops_attr_true(base, CKA_SIGN) && !ops_attr_true(base, CKA_DERIVE))
    return CKR_KEY_TYPE_INCONSISTENT;
  obj *scratch = NULL;
  uint32_t rc = obj_create(&scratch);
  if (rc == 0)
    rc = obj_template(scratch, templ, count);
  if (rc == 0 && ops_template_sets_value(scratch))
    rc = CKR_TEMPLATE_INCONSISTENT;
  obj *made = NULL;
  if (rc == 0)
    rc = obj_derive_priv_pub(s, slot, key_index, base, out, &made);
  if (rc == 0 && made != NULL)
    obj_merge(made, scratch);
  obj_destroy(scratch);
  return rc;
}

static uint32_t derive(session *s, slot_rec *slot, const CK_MECHANISM *m, CK_OBJECT_HANDLE hBase,
                       const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *out)
{
  obj *base = NULL;
  uint32_t rc = ops_key_get(s, hBase, &base);
  if (rc != 0)
    return rc;
  CK_ULONG cls = 0;
  if ((hBase & HANDLE_KIND_MASK) != HANDLE_PRIVATE)
    return CKR_KEY_HANDLE_INVALID;
  if (ops_attr_ulong(base, CKA_CLASS, &cls, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK || cls != CKO_PRIVATE_KEY)
    return CKR_KEY_TYPE_INCONSISTENT;
  if (out == NULL)
    return CKR_ARGUMENTS_BAD;
  CK_ULONG key_index = hBase & HANDLE_NUMBER_MASK;
  if (m->mechanism == CKM_GOST2012_PUBLIC_OF_TOKEN_KEY)
    return derive_public(s, slot, key_index, base, templ, count, out);
  if (m->mechanism != CKM_GOST2012_DERIVE && m->mechanism != CKM_VENDOR_KEY_TRANSPORT_SEND &&
      m->mechanism != CKM_VENDOR_KEY_TRANSPORT_RECEIVE)
    return CKR_MECHANISM_INVALID;
  rc = obj_key_still_on_token(slot, key_index, base);
  if (rc != 0)
    return rc;
  if (!ops_attr_true(base, CKA_DERIVE))
    return CKR_KEY_TYPE_INCONSISTENT;
  obj *o = NULL;
  rc = obj_create(&o);
  if (rc == 0)
    rc = obj_template(o, templ, count);
  if (rc == 0 && ops_template_sets_value(o))
    rc = CKR_TEMPLATE_INCONSISTENT;
  derive_keys keys;
  memset(&keys, 0, sizeof keys);
  CK_ULONG bits = 0;
  if (rc == 0)
    rc = derive_secret_key(s, slot, m, key_index, o, &keys, &bits);
  CK_KEY_TYPE type = 0;
  if (rc == 0)
    obj_get_ulong(o, ATTR_KEY_TYPE, &type);
  if (rc == 0)
    rc = obj_session_key_set_hidden(o, type, bits, keys.result, false);
  if (rc != 0) {
    derive_keys_clear(&keys, false);
    object_release(o);
    return rc;
  }
  /* The result belongs to the object now (a failed store wipes it with the object). */
  derive_keys_clear(&keys, true);
  return obj_put(s, slot, o, out);
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
  CK_RV rv = ops_session_check(hSession);
  if (rv != CKR_OK)
    return rv;
  if (pMechanism == NULL || (pTemplate == NULL) != (ulAttributeCount == 0))
    return CKR_ARGUMENTS_BAD;
  if (mech_check(pMechanism->mechanism, CKF_DERIVE) != CKR_OK)
    return CKR_MECHANISM_INVALID;
  session *s = NULL;
  slot_rec *slot = NULL;
  rv = ops_enter(hSession, true, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  uint32_t rc = derive(s, slot, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
  return ops_leave(s->slot_id, rc);
}
