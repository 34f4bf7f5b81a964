/* Operation states of a session and the binding of secret keys to the crypto library. */
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "modcrypto/cipher.h"
#include "modcrypto/common.h"
#include "modcrypto/digest.h"
#include "modcrypto/kdf.h"
#include "modcrypto/keylist.h"
#include "modcrypto/mac.h"
#include "modcrypto/rng.h"
#include "modcrypto/verify.h"
#include "module/src/ang.h"
#include "module/src/frame.h"
#include "module/src/mech.h"
#include "module/src/ops/ops.h"

/* Every MAC key of the encrypt-and-MAC mechanisms is derived from its cipher key with this UKM. */
static const uint8_t MAC_KEY_UKM[8] = {0x4D, 0x41, 0x43, 0x2D, 0x4B, 0x45, 0x59, 0x31};

/* Creates the block of operation states the first time a session needs it. calloc leaves each
   operation pointer NULL, which the free functions below and C_VerifyInit read as "no operation
   running". Returns NULL when memory runs out. */
session_states *ops_states(session *s)
{
  if (s->states == NULL)
    s->states = calloc(1, sizeof *s->states);
  return s->states;
}

/* NULL covers both a type that attr_index does not know and a slot the object has not filled. A
   non-NULL result can still have a NULL value, so callers test both. */
const obj_attr *ops_attr(const obj *o, CK_ATTRIBUTE_TYPE type)
{
  int i = attr_index(type);
  return i < 0 ? NULL : o->slots[i];
}

/* Only the first byte is tested, and a missing, valueless or empty attribute counts as false.
   Callers that must tell "absent" from "false" look the attribute up separately, as verify_bind
   does for CKA_VERIFY. */
bool ops_attr_true(const obj *o, CK_ATTRIBUTE_TYPE type)
{
  const obj_attr *a = ops_attr(o, type);
  return a != NULL && a->value != NULL && a->len >= 1 && *(const uint8_t *)a->value != 0;
}

/* Presence alone decides: an attribute given with a NULL value still counts as set. */
bool ops_template_sets_value(const obj *o)
{
  return ops_attr(o, CKA_VALUE) != NULL || ops_attr(o, CKA_VALUE_LEN) != NULL;
}

/* An absent value and a value of the wrong size give different codes; the caller picks the second
   through bad_len. *value is written only on CKR_OK. */
CK_RV ops_attr_ulong(const obj *o, CK_ATTRIBUTE_TYPE type, CK_ULONG *value, CK_RV bad_len)
{
  const obj_attr *a = ops_attr(o, type);
  if (a == NULL || a->value == NULL)
    return CKR_ATTRIBUTE_TYPE_INVALID;
  if (a->len != sizeof(CK_ULONG))
    return bad_len;
  /* Copying byte by byte puts no alignment demand on the stored attribute. */
  memcpy(value, a->value, sizeof(CK_ULONG));
  return CKR_OK;
}

CK_RV ops_session_check(CK_SESSION_HANDLE handle)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  CK_SLOT_ID slot_id = 0;
  if (!session_slot(handle, &slot_id))
    return CKR_SESSION_HANDLE_INVALID;
  return get_slot(slot_id) == NULL ? CKR_SLOT_ID_INVALID : CKR_OK;
}

/* On CKR_OK the session's slot stays locked and the caller must leave through ops_leave or
   slot_unlock_result. Each failure after session_enter succeeds unlocks the slot here, so a caller
   that gets an error has nothing to release. A session handed out by this function has its states
   allocated. */
CK_RV ops_enter(CK_SESSION_HANDLE handle, bool need_token, session **s, slot_rec **slot)
{
  CK_RV rv = session_enter(handle, s, slot);
  if (rv != CKR_OK)
    return rv;
  if (need_token && ops_card(*slot) == NULL)
    return slot_unlock_result((*s)->slot_id, CKR_TOKEN_NOT_PRESENT);
  if (ops_states(*s) == NULL)
    return slot_unlock_result((*s)->slot_id, CKR_HOST_MEMORY);
  return CKR_OK;
}

/* The usual exit after ops_enter: it unlocks the slot and turns an internal 32-bit code, which may
   come from the crypto library or already be a CKR value, into the return value. */
CK_RV ops_leave(CK_SLOT_ID slot_id, uint32_t rc)
{
  return slot_unlock_result(slot_id, rc == 0 ? CKR_OK : err2ret((int32_t)rc, 0));
}

/* A bad object handle is reported as a bad key handle, because callers use this for their hKey
   argument. Other codes pass unchanged. */
uint32_t ops_key_get(session *s, CK_OBJECT_HANDLE handle, obj **out)
{
  uint32_t rc = object_get(s, handle, out);
  /* a secret key kept in a data file is used only while the file still holds it (token key pairs are
   * checked by the operations that reach the token's key) */
  if (rc == 0 && (handle & HANDLE_KIND_MASK) == HANDLE_DATA)
    rc = obj_still_on_token(get_slot(s->slot_id), handle, *out);
  return rc == CKR_OBJECT_HANDLE_INVALID ? CKR_KEY_HANDLE_INVALID : rc;
}

/* The mechanism is checked before the session is entered, so these early returns have no lock to
   undo. Whatever mech_check reports becomes CKR_MECHANISM_INVALID. No token is demanded here; an
   operation that needs one calls ops_card itself. */
CK_RV ops_init_enter(CK_SESSION_HANDLE handle, const CK_MECHANISM *mechanism, CK_FLAGS operation, session **s,
                     slot_rec **slot)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (mechanism == NULL)
    return CKR_ARGUMENTS_BAD;
  if (mech_check(mechanism->mechanism, operation) != CKR_OK)
    return CKR_MECHANISM_INVALID;
  return ops_enter(handle, false, s, slot);
}

/* Looks through all three parameter attributes instead of stopping at the first, so that *count
   reveals an object carrying more than one. The returned pointer is the last match and is
   unambiguous only when *count is 1; verify_key_params refuses a higher count. */
const obj_attr *ops_param_attr(const obj *o, int *count)
{
  static const CK_ATTRIBUTE_TYPE kinds[] = {CKA_EC_PARAMS, CKA_GOSTR3410_PARAMS, CKA_GOSTR3410_512_PARAMS};
  const obj_attr *found = NULL;
  *count = 0;
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
    const obj_attr *a = ops_attr(o, kinds[i]);
    if (a != NULL && a->value != NULL) {
      found = a;
      (*count)++;
    }
  }
  return found;
}

/* The result points into the slot's token record, so it is usable only while that record stays in
   place. NULL means that no connected token is present. */
sc_card *ops_card(slot_rec *slot)
{
  if (slot == NULL || slot->token == NULL || !slot->token->connected)
    return NULL;
  return &slot->token->conn;
}

/* Works in place by swapping pairs from both ends: 01 02 03 becomes 03 02 01, the middle byte of
   an odd length staying put. Lengths 0 and 1 change nothing. */
void ops_reverse(uint8_t *bytes, CK_ULONG len)
{
  for (CK_ULONG i = 0; i < len / 2; i++) {
    uint8_t t = bytes[i];
    bytes[i] = bytes[len - 1 - i];
    bytes[len - 1 - i] = t;
  }
}

/* Turns A|B into B|A, so a 64-byte input gives bytes 32..63 followed by 0..31. The buffers must
   not overlap, since the second memcpy still reads the first half of the input. The length is
   expected to be even. */
void ops_exchange_halves(uint8_t *out, const uint8_t *in, CK_ULONG len)
{
  CK_ULONG half = len / 2;
  memcpy(out, in + half, half);
  memcpy(out + half, in, half);
}

uint32_t ops_system_random(uint8_t *out, size_t len)
{
  size_t done = 0;
  /* getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
     written. A result of zero or less fails the whole request, and the buffer may then be partly
     filled. */
  while (done < len) {
    ssize_t got = getrandom(out + done, len - done, 0);
    if (got <= 0)
      return CKR_FUNCTION_FAILED;
    done += (size_t)got;
  }
  return 0;
}

/* Only the key limit gets a PKCS#11 code here; other library codes pass through for err2ret to
   translate later. */
uint32_t ops_lib_code(int code)
{
  if (code == CR_ERR_KEY_LIMIT)
    return CKR_EXCEEDED_MAX_ITERATIONS;
  return (uint32_t)code;
}

/* Key binding */

static uint32_t key_record_fill(op_key *key, CK_MECHANISM_TYPE mechanism, const uint8_t *param,
                                CK_ULONG param_len, CK_ULONG key_bytes)
{
  /* Clearing the record first leaves owned and mac false, so cipher_state_free clears no library
     key if a later step of the binding fails. */
  memset(key, 0, sizeof *key);
  key->alg = alg2lib(mechanism, key_bytes);
  if (key->alg == 0)
    return CKR_MECHANISM_INVALID;
  key->mode = mode2lib(mechanism);
  key->param = cprm2lib(mechanism, param, param_len);
  key->key_type = type2lib(mechanism, key_bytes);
  key->key_id = 0;
  return 0;
}

/* Derives the MAC key from the cipher key already bound in key_id, so key_id must be set first.
   The target number serves both as the type requested and as the recorded mac_key_type: 2 for a
   CR_KEY_GOST3412_64 cipher key, 3 for the rest. */
static uint32_t derive_mac_key(op_key *key, bool meshing)
{
  int target = key->key_type == CR_KEY_GOST3412_64 ? 2 : 3;
  int rc = ka_session_key(key->key_id, 4, 0, MAC_KEY_UKM, sizeof MAC_KEY_UKM, target, &key->mac_key_id);
  if (rc != CR_OK)
    return (uint32_t)rc;
  /* Set before the meshing call, so that a failure there still lets cipher_state_free clear the
     derived key. */
  key->mac = true;
  key->mac_key_type = target;
  if (meshing && (rc = key_meshing_secret(key->mac_key_id)) != CR_OK)
    return (uint32_t)rc;
  return 0;
}

/* Binds a key the library already holds under lib_id. The record only borrows it: owned stays
   false and freeing the state leaves the cipher key alone, while a derived MAC key still belongs
   to the record. The size comes in bits, so 256 becomes 32 bytes. Meshing is applied here only to
   the derived MAC key. */
uint32_t copy_key(op_key *key, CK_MECHANISM_TYPE mechanism, const uint8_t *param, CK_ULONG param_len,
                  CK_ULONG bits, int32_t lib_id, bool mac, bool meshing)
{
  uint32_t rc = key_record_fill(key, mechanism, param, param_len, bits / 8);
  if (rc != 0)
    return rc;
  key->key_id = lib_id;
  key->owned = false;
  return mac ? derive_mac_key(key, meshing) : 0;
}

/* Loads plain key bytes into the library and makes the record the owner of the new library key.
   Unlike copy_key, it sets meshing on the cipher key itself as well as on a derived MAC key. */
uint32_t import_key(op_key *key, CK_MECHANISM_TYPE mechanism, const uint8_t *param, CK_ULONG param_len,
                    const uint8_t *value, CK_ULONG value_len, bool mac, bool meshing)
{
  uint32_t rc = key_record_fill(key, mechanism, param, param_len, value_len);
  if (rc != 0)
    return rc;
  int lib = import_plain(value, (int32_t)value_len, (uint8_t)key->key_type, (uint8_t)key->param, &key->key_id);
  if (lib != CR_OK)
    return (uint32_t)lib;
  /* Ownership is recorded straight after the import, so the key is cleared with the state even if
     meshing or the MAC derivation fails. */
  key->owned = true;
  if (meshing && (lib = key_meshing_secret(key->key_id)) != CR_OK)
    return (uint32_t)lib;
  return mac ? derive_mac_key(key, meshing) : 0;
}

/* Cipher states */

uint32_t cipher_state_init(cipher_op *state, const uint8_t *iv, CK_ULONG iv_len)
{
  if (state == NULL || state->cipher == NULL)
    return RC_BAD_STATE;
  /* The state may be initialised again, so the previous IV is released before a private copy of
     the new one is made; the caller's buffer need not outlive the call. */
  free(state->iv);
  state->iv = NULL;
  state->iv_len = 0;
  if (iv != NULL && iv_len != 0) {
    state->iv = malloc(iv_len);
    if (state->iv != NULL) {
      memcpy(state->iv, iv, iv_len);
      state->iv_len = (uint32_t)iv_len;
    }
  }
  const op_key *k = &state->key;
  int rc = cipher_init(state->cipher, (int)k->alg, (int)k->param, (int)k->mode, k->key_id, state->iv, state->iv_len,
                       0, NULL, 0);
  if (rc != CR_OK)
    return ops_lib_code(rc);
  /* The length stays 0 for a state without a MAC or when mac_init fails. Otherwise the MAC takes 4
     bytes for CR_ALG_GOST3412_64 and 8 for other algorithms. */
  state->mac_len = 0;
  if (state->mac != NULL) {
    rc = mac_init(state->mac, (int)k->alg, (int)k->param, k->mac_key_id);
    if (rc != CR_OK)
      return ops_lib_code(rc);
    state->mac_len = k->alg == CR_ALG_GOST3412_64 ? 4 : 8;
  }
  return 0;
}

/* Takes the address of the field so that it can be reset to NULL, which marks the operation as
   ended and makes a second call harmless. IV, tail and counter are wiped before the memory goes
   back to the heap. */
void cipher_state_free(cipher_op **field)
{
  cipher_op *state = *field;
  if (state == NULL)
    return;
  if (state->iv != NULL) {
    secure_set(state->iv, 0, state->iv_len);
    free(state->iv);
  }
  secure_set(state->tail, 0, sizeof state->tail);
  secure_set(&state->ctr, 0, sizeof state->ctr);
  cipher_free(state->cipher);
  if (state->mac != NULL)
    mac_free(state->mac);
  /* A borrowed key (owned false, from copy_key) must survive for its object; only imported and
     derived keys are cleared. */
  if (state->key.owned)
    clear_secret(state->key.key_id);
  if (state->key.mac)
    clear_secret(state->key.mac_key_id);
  free(state);
  *field = NULL;
  obj_keys_settle();
}

/* Digest states */

uint32_t ops_digest_new(int algorithm, int param, const uint8_t *start, cr_handle_t **out)
{
  static const uint8_t zero[32];
  cr_handle_t *d = digest_alloc();
  if (d == NULL)
    return RC_BAD_STATE;
  int rc = digest_init(d, algorithm, param, start != NULL ? start : zero, 32);
  if (rc != CR_OK) {
    digest_free(d);
    return (uint32_t)rc;
  }
  *out = d;
  return 0;
}

uint32_t digest_state_init(digest_op *state, CK_MECHANISM_TYPE mechanism, const uint8_t *start, CK_ULONG len)
{
  if (state == NULL || state->digest == NULL)
    return RC_BAD_STATE;
  /* A shorter start vector is padded with zeros: 8 bytes given are followed by 24 zero bytes. */
  uint8_t vector[32] = {0};
  if (start != NULL && len <= sizeof vector)
    memcpy(vector, start, len);
  uint32_t alg = alg2lib(mechanism, 0);
  if (alg == 0)
    return CKR_MECHANISM_INVALID;
  /* The parameter numbers 7, 38 and 39 match those in hash_of in verify.c, so both ways of hashing
     with these digests must be changed together. */
  int param = mechanism == CKM_GOSTR3411 ? 7 : mechanism == CKM_STREEBOG256 ? 38 : mechanism == CKM_STREEBOG512 ? 39 : 0;
  int rc = digest_init(state->digest, (int)alg, param, vector, sizeof vector);
  return rc == CR_OK ? 0 : (uint32_t)rc;
}

void digest_state_free(digest_op **field)
{
  if (*field == NULL)
    return;
  digest_free((*field)->digest);
  free(*field);
  *field = NULL;
}

/* Generators seeded from the token's challenge */

static uint32_t prng_reseed(gen_state **field, sc_card *token)
{
  uint8_t challenge[OPS_CHALLENGE_LEN];
  uint32_t len = sizeof challenge;
  uint32_t rc = ang_get_challenge(token, challenge, &len);
  if (rc != 0)
    return rc;
  if (*field == NULL) {
    *field = calloc(1, sizeof **field);
    if (*field == NULL) {
      secure_set(challenge, 0, sizeof challenge);
      return RC_NO_MEMORY;
    }
  }
  csprng_free((*field)->gen);
  (*field)->gen = csprng_alloc(challenge, (int32_t)len);
  (*field)->count = 0;
  secure_set(challenge, 0, sizeof challenge);
  return 0;
}

/* Draws from the existing generator when it can. If there is none yet, or the draw fails, it seeds
   a new one from the token and tries once more. A request above OPS_PRNG_MAX_DRAW is not served on
   either path. */
uint32_t prng_state_challenge(gen_state **field, sc_card *token, CK_ULONG n, uint8_t *out)
{
  if (field == NULL || token == NULL)
    return RC_BAD_STATE;
  gen_state *g = *field;
  if (g != NULL && g->gen != NULL && out != NULL) {
    g->count += n;
    if (n <= OPS_PRNG_MAX_DRAW && csprng_next_bytes(g->gen, out, (int32_t)n) == CR_OK)
      return 0;
  }
  uint32_t rc = prng_reseed(field, token);
  if (rc != 0)
    return rc;
  g = *field;
  if (out == NULL || g->gen == NULL || n > OPS_PRNG_MAX_DRAW)
    return RC_BAD_STATE;
  g->count += n;
  int lib = csprng_next_bytes(g->gen, out, (int32_t)n);
  return lib == CR_OK ? 0 : (uint32_t)lib;
}

void gen_state_free(gen_state **field)
{
  if (*field == NULL)
    return;
  csprng_free((*field)->gen);
  free(*field);
  *field = NULL;
}

/* Signing, verification and MAC states */

void mac_state_free(mac_op **field)
{
  mac_op *m = *field;
  if (m == NULL)
    return;
  if (m->mac != NULL)
    mac_free(m->mac);
  if (m->owned)
    clear_secret(m->key_id);
  free(m);
  *field = NULL;
  obj_keys_settle();
}

void sign_state_free(sign_op **field)
{
  sign_op *op = *field;
  if (op == NULL)
    return;
  if (op->digest != NULL)
    digest_free(op->digest);
  /* Collected data is overwritten before it is freed, since it may be what the caller wanted
     signed. */
  if (op->data != NULL) {
    secure_set(op->data, 0, op->data_len);
    free(op->data);
  }
  free(op);
  *field = NULL;
}

/* Copes with a half-built state: verify_bind can fail before the digest or the signature handle
   exists. */
void verify_state_free(verify_op **field)
{
  verify_op *op = *field;
  if (op == NULL)
    return;
  if (op->digest != NULL)
    digest_free(op->digest);
  if (op->eds != NULL)
    eds_free(op->eds);
  free(op);
  *field = NULL;
}

/* Ends every operation of the session. Each free function accepts an empty field, so no check is
   needed here, and resetting s->states lets ops_states allocate a fresh block later. */
void session_state_free(session *s)
{
  session_states *st = s->states;
  if (st == NULL)
    return;
  cipher_state_free(&st->encrypt);
  cipher_state_free(&st->decrypt);
  digest_state_free(&st->digest);
  mac_state_free(&st->sign_mac);
  mac_state_free(&st->verify_mac);
  sign_state_free(&st->sign);
  verify_state_free(&st->verify);
  gen_state_free(&st->keygen);
  gen_state_free(&st->ivgen);
  free(st);
  s->states = NULL;
}

/* Secret keys of objects */

CK_RV ops_secret_key(const obj *o, CK_MECHANISM_TYPE mechanism, secret_key *key)
{
  memset(key, 0, sizeof *key);
  CK_RV rv = ops_attr_ulong(o, CKA_KEY_TYPE, &key->type, CKR_KEY_TYPE_INCONSISTENT);
  if (rv != CKR_OK)
    return rv;
  const obj_attr *value = ops_attr(o, CKA_VALUE);
  if (value != NULL && value->value != NULL) {
    if (value->len > OPS_MAX_VALUE || !is_key_size(mechanism, value->len))
      return CKR_KEY_SIZE_RANGE;
    key->value = value->value;
    key->value_len = value->len;
  } else {
    const obj_attr *bits = ops_attr(o, CKA_VALUE_BITS);
    /* Without a value, the object must both name a library key and state its size in bits;
       otherwise there is nothing to bind. */
    if (!obj_library_key(o, &key->lib_id) || bits == NULL || bits->value == NULL)
      return CKR_KEY_TYPE_INCONSISTENT;
    if (bits->len > sizeof(CK_ULONG))
      return CKR_BUFFER_TOO_SMALL;
    if (bits->len < sizeof(CK_ULONG))
      return RC_BAD_STATE;
    memcpy(&key->bits, bits->value, sizeof key->bits);
  }
  if (!is_key_cons(mechanism, key->type))
    return CKR_KEY_TYPE_INCONSISTENT;
  const obj_attr *params = ops_attr(o, CKA_GOST28147_PARAMS);
  /* Parameters longer than OPS_MAX_PARAMS are left out, so key->params stays NULL as if none were
     given. */
  if (params != NULL && params->value != NULL && params->len <= OPS_MAX_PARAMS) {
    key->params = params->value;
    key->params_len = params->len;
  }
  key->meshing = ops_attr_true(o, CKA_KEY_MESHING);
  return CKR_OK;
}

void ops_drop_object(obj *o)
{
  object_release(o);
}
