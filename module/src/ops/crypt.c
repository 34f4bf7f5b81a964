/* C_Encrypt* and C_Decrypt*: block ciphers of the crypto library, with a MAC over the ciphertext for
 * the encrypt-and-MAC mechanisms and generated IVs for the IV-generating ones. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/cipher.h"
#include "modcrypto/common.h"
#include "modcrypto/mac.h"
#include "module/src/frame.h"
#include "module/src/mech.h"
#include "module/src/ops/ops.h"

#define AEAD_PARAM_LEN 48

typedef struct aead_param {
  uint8_t *iv;
  uint32_t iv_len;
  const uint8_t *aad;
  uint32_t aad_len;
} aead_param;

static bool is_mac_mechanism(CK_MECHANISM_TYPE m)
{
  return m == 0xA3A00021 || m == 0xA3A00022 || m == 0xA3A00037 || m == 0xA3A0003C || m == 0xA3A00047 ||
         m == 0xA3A0004C;
}

static bool is_iv_generating(CK_MECHANISM_TYPE m)
{
  return m >= 0xA3A00031 && m <= 0xA3A0003C;
}

static void aead_param_read(const CK_MECHANISM *m, aead_param *p)
{
  const uint8_t *raw = m->pParameter;
  uint64_t field;
  memcpy(&p->iv, raw, sizeof p->iv);
  memcpy(&field, raw + 8, 8);
  p->iv_len = (uint32_t)field;
  memcpy(&p->aad, raw + 24, sizeof p->aad);
  memcpy(&field, raw + 32, 8);
  p->aad_len = (uint32_t)field;
}

/* ECB and CBC take whole blocks: the cipher's block size; the stream modes take any length (0). */
static uint32_t whole_block_size(const op_key *key)
{
  if (key->mode != CR_MODE_ECB && key->mode != CR_MODE_CBC)
    return 0;
  switch (key->alg) {
  case CR_ALG_AES128:
  case CR_ALG_AES192:
  case CR_ALG_AES256:
  case CR_ALG_GOST3412_128:
    return 16;
  default:
    return 8;
  }
}

static cipher_op **crypt_field(session_states *st, bool encrypt)
{
  return encrypt ? &st->encrypt : &st->decrypt;
}

/* The cipher set up with the caller's IV: an IV the mode cannot take is a bad mechanism parameter. */
static uint32_t crypt_state_init(cipher_op *state, const uint8_t *iv, CK_ULONG iv_len)
{
  uint32_t rc = cipher_state_init(state, iv, iv_len);
  return rc == (uint32_t)CR_ERR_PARAM ? CKR_MECHANISM_PARAM_INVALID : rc;
}

/* Steps of the init after the state exists; failures are freed by the caller. */
static uint32_t crypt_bind(session *s, slot_rec *slot, cipher_op *state, CK_MECHANISM *m, const obj *o, bool encrypt)
{
  bool mac = is_mac_mechanism(m->mechanism);
  if (!ops_attr_true(o, encrypt ? CKA_ENCRYPT : CKA_DECRYPT))
    return CKR_KEY_TYPE_INCONSISTENT;
  CK_ULONG cls = 0;
  if (ops_attr_ulong(o, CKA_CLASS, &cls, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK || cls != CKO_SECRET_KEY)
    return CKR_KEY_TYPE_INCONSISTENT;
  secret_key key;
  CK_RV rv = ops_secret_key(o, m->mechanism, &key);
  if (rv != CKR_OK)
    return (uint32_t)rv;
  state->cipher = cipher_alloc();
  if (mac)
    state->mac = mac_alloc();
  if (state->cipher == NULL || (mac && state->mac == NULL))
    return CKR_HOST_MEMORY;
  uint32_t rc = key.value != NULL
                    ? import_key(&state->key, m->mechanism, key.params, key.params_len, key.value, key.value_len, mac,
                                 key.meshing)
                    : copy_key(&state->key, m->mechanism, key.params, key.params_len, key.bits, key.lib_id, mac,
                               key.meshing);
  if (rc != 0)
    return rc;
  session_states *st = s->states;
  state->block = whole_block_size(&state->key);
  if (!mac) {
    if (m->mechanism == CKM_AES_CTR && m->pParameter != NULL && m->ulParameterLen == sizeof(CK_AES_CTR_PARAMS)) {
      CK_AES_CTR_PARAMS params; /* the caller's copy need not be aligned */
      memcpy(&params, m->pParameter, sizeof params);
      return ctr_start(state, &params);
    }
    if (encrypt && is_iv_generating(m->mechanism)) {
      sc_card *card = ops_card(slot);
      if (card == NULL)
        return CKR_TOKEN_NOT_PRESENT;
      if (m->pParameter == NULL)
        return CKR_MECHANISM_PARAM_INVALID;
      rc = prng_state_challenge(&st->ivgen, card, m->ulParameterLen, m->pParameter);
      if (rc != 0)
        return rc;
    }
    return crypt_state_init(state, m->pParameter, m->ulParameterLen);
  }
  if (m->pParameter == NULL || m->ulParameterLen != AEAD_PARAM_LEN)
    return CKR_MECHANISM_PARAM_INVALID;
  aead_param p;
  aead_param_read(m, &p);
  if (encrypt && is_iv_generating(m->mechanism)) {
    sc_card *card = ops_card(slot);
    if (card == NULL)
      return CKR_TOKEN_NOT_PRESENT;
    if (p.iv == NULL)
      return CKR_MECHANISM_PARAM_INVALID;
    rc = prng_state_challenge(&st->ivgen, card, p.iv_len, p.iv);
    if (rc != 0)
      return rc;
  }
  rc = crypt_state_init(state, p.iv, p.iv_len);
  if (rc == 0 && p.aad != NULL) {
    uint32_t processed = 0;
    int lib = mac_update(state->mac, p.aad, p.aad_len, &processed);
    if (lib != CR_OK)
      rc = ops_lib_code(lib);
  }
  return rc;
}

static CK_RV crypt_init(CK_SESSION_HANDLE hSession, CK_MECHANISM *m, CK_OBJECT_HANDLE hKey, bool encrypt)
{
  session *s = NULL;
  slot_rec *slot = NULL;
  CK_RV rv = ops_init_enter(hSession, m, encrypt ? CKF_ENCRYPT : CKF_DECRYPT, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  session_states *st = s->states;
  cipher_op **field = crypt_field(st, encrypt);
  if (*field != NULL)
    return slot_unlock_result(slot_id, CKR_OPERATION_ACTIVE);
  obj *o = NULL;
  uint32_t rc = ops_key_get(s, hKey, &o);
  if (rc == 0 && alg2lib(m->mechanism, 0) == 0)
    rc = CKR_MECHANISM_INVALID;
  if (rc == 0) {
    *field = calloc(1, sizeof **field);
    rc = *field == NULL ? CKR_HOST_MEMORY : crypt_bind(s, slot, *field, m, o, encrypt);
  }
  if (rc != 0)
    cipher_state_free(field);
  return ops_leave(slot_id, rc);
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
  return crypt_init(hSession, pMechanism, hKey, true);
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
  return crypt_init(hSession, pMechanism, hKey, false);
}

static uint32_t crypt_run(cipher_op *state, bool encrypt, const uint8_t *in, CK_ULONG len, uint8_t *out,
                          CK_ULONG *produced)
{
  if (state->ctr.bits != 0)
    return ctr_run(state, in, len, out, produced);
  uint32_t out_len = (uint32_t)len;
  int rc = encrypt ? cipher_encrypt(state->cipher, in, (uint32_t)len, out, &out_len)
                   : cipher_decrypt(state->cipher, in, (uint32_t)len, out, &out_len);
  *produced = rc == CR_OK ? out_len : 0;
  return rc == CR_OK ? 0 : ops_lib_code(rc);
}

/* The MAC of `data` into `mac` (state->mac_len bytes). */
static uint32_t crypt_mac(cipher_op *state, const uint8_t *data, CK_ULONG len, uint8_t *mac)
{
  uint32_t processed = 0;
  int rc = mac_update(state->mac, data, (uint32_t)len, &processed);
  if (rc != CR_OK)
    return ops_lib_code(rc);
  uint8_t value[64];
  uint32_t value_len = sizeof value;
  rc = mac_dofinal(state->mac, value, &value_len);
  if (rc != CR_OK)
    return ops_lib_code(rc);
  if (value_len != state->mac_len)
    return RC_BAD_STATE;
  memcpy(mac, value, value_len);
  return 0;
}

static CK_RV crypt_enter(CK_SESSION_HANDLE hSession, bool encrypt, session **s, cipher_op ***field)
{
  slot_rec *slot = NULL;
  CK_RV rv = session_enter(hSession, s, &slot);
  if (rv != CKR_OK)
    return rv;
  session_states *st = (*s)->states;
  if (st == NULL || *crypt_field(st, encrypt) == NULL) {
    slot_unlock((*s)->slot_id);
    return CKR_OPERATION_NOT_INITIALIZED;
  }
  *field = crypt_field(st, encrypt);
  return CKR_OK;
}

/* C_Encrypt and C_Decrypt (single part) belong right after their init: once parts went through the
 * update function the cipher has chained on them, so a single-part call would give output that
 * belongs to no one message. It ends the operation instead. */
static CK_RV crypt_single_after_parts(CK_SLOT_ID slot_id, cipher_op **field)
{
  cipher_state_free(field);
  return slot_unlock_result(slot_id, CKR_OPERATION_ACTIVE);
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen)
{
  session *s = NULL;
  cipher_op **field = NULL;
  CK_RV rv = crypt_enter(hSession, true, &s, &field);
  if (rv != CKR_OK)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  cipher_op *state = *field;
  if (state->updated)
    return crypt_single_after_parts(slot_id, field);
  CK_ULONG need = ulDataLen + state->mac_len;
  if (pulEncryptedDataLen == NULL)
    return slot_unlock_result(slot_id, CKR_ARGUMENTS_BAD);
  if (pEncryptedData == NULL) {
    *pulEncryptedDataLen = need;
    return slot_unlock_result(slot_id, CKR_OK);
  }
  if (*pulEncryptedDataLen < need) {
    *pulEncryptedDataLen = need;
    return slot_unlock_result(slot_id, CKR_BUFFER_TOO_SMALL);
  }
  if (pData == NULL)
    return slot_unlock_result(slot_id, CKR_ARGUMENTS_BAD);
  CK_ULONG produced = 0;
  uint32_t rc = crypt_run(state, true, pData, ulDataLen, pEncryptedData, &produced);
  if (rc == 0 && state->mac != NULL)
    rc = crypt_mac(state, pEncryptedData, produced, pEncryptedData + produced);
  *pulEncryptedDataLen = produced + (rc == 0 ? state->mac_len : 0);
  cipher_state_free(field);
  return ops_leave(slot_id, rc);
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
  session *s = NULL;
  cipher_op **field = NULL;
  CK_RV rv = crypt_enter(hSession, false, &s, &field);
  if (rv != CKR_OK)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  cipher_op *state = *field;
  if (state->updated)
    return crypt_single_after_parts(slot_id, field);
  CK_ULONG body = ulEncryptedDataLen > state->mac_len ? ulEncryptedDataLen - state->mac_len : 0;
  if (pulDataLen == NULL)
    return slot_unlock_result(slot_id, CKR_ARGUMENTS_BAD);
  if (pData == NULL) {
    *pulDataLen = body;
    return slot_unlock_result(slot_id, CKR_OK);
  }
  if (*pulDataLen < body || ulEncryptedDataLen < state->mac_len) {
    *pulDataLen = body;
    return slot_unlock_result(slot_id, CKR_BUFFER_TOO_SMALL);
  }
  if (pEncryptedData == NULL)
    return slot_unlock_result(slot_id, CKR_ARGUMENTS_BAD);
  uint32_t rc = 0;
  if (state->mac != NULL) {
    uint8_t mac[64];
    rc = crypt_mac(state, pEncryptedData, body, mac);
    if (rc == 0 && !secure_equal(mac, pEncryptedData + body, state->mac_len))
      rc = CKR_DATA_INVALID;
  }
  CK_ULONG produced = 0;
  if (rc == 0)
    rc = crypt_run(state, false, pEncryptedData, body, pData, &produced);
  *pulDataLen = produced;
  cipher_state_free(field);
  return ops_leave(slot_id, rc);
}

/* The output of the next part: the block modes give whole blocks only, the rest waits for the next part. */
static CK_ULONG update_output_len(const cipher_op *state, CK_ULONG part_len)
{
  if (state->block == 0)
    return part_len;
  CK_ULONG total = state->tail_len + part_len;
  return total - total % state->block;
}

/* One part through a block mode: the tail of the part before completes its block first, and what
 * fills no whole block is kept for the next part (or refused by the final call). */
static uint32_t crypt_blocks(cipher_op *state, bool encrypt, const uint8_t *in, CK_ULONG len, uint8_t *out,
                             CK_ULONG *produced)
{
  uint32_t block = state->block;
  CK_ULONG done = 0;
  *produced = 0;
  if (state->tail_len != 0) {
    CK_ULONG take = block - state->tail_len < len ? block - state->tail_len : len;
    memcpy(state->tail + state->tail_len, in, take);
    state->tail_len += (uint32_t)take;
    in += take;
    len -= take;
    if (state->tail_len < block)
      return 0;
    uint32_t rc = crypt_run(state, encrypt, state->tail, block, out, &done);
    secure_set(state->tail, 0, sizeof state->tail);
    state->tail_len = 0;
    *produced = done;
    if (rc != 0)
      return rc;
    out += done;
  }
  CK_ULONG whole = len - len % block;
  if (whole != 0) {
    uint32_t rc = crypt_run(state, encrypt, in, whole, out, &done);
    *produced += done;
    if (rc != 0)
      return rc;
  }
  memcpy(state->tail, in + whole, len - whole);
  state->tail_len = (uint32_t)(len - whole);
  return 0;
}

static CK_RV crypt_update(CK_SESSION_HANDLE hSession, bool encrypt, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                          CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
  CK_RV rv = ops_session_check(hSession);
  if (rv != CKR_OK)
    return rv;
  if (pulOutLen == NULL)
    return CKR_ARGUMENTS_BAD;
  session *s = NULL;
  cipher_op **field = NULL;
  rv = crypt_enter(hSession, encrypt, &s, &field);
  if (rv != CKR_OK) {
    if (rv == CKR_OPERATION_NOT_INITIALIZED)
      *pulOutLen = 0;
    return rv;
  }
  CK_SLOT_ID slot_id = s->slot_id;
  cipher_op *state = *field;
  CK_ULONG need = update_output_len(state, ulPartLen);
  if (pOut == NULL) {
    *pulOutLen = need;
    return slot_unlock_result(slot_id, CKR_OK);
  }
  if (*pulOutLen < need) {
    *pulOutLen = need;
    return slot_unlock_result(slot_id, CKR_BUFFER_TOO_SMALL);
  }
  if (pPart == NULL && ulPartLen != 0)
    return slot_unlock_result(slot_id, CKR_ARGUMENTS_BAD);
  uint32_t rc = 0;
  CK_ULONG produced = 0;
  if (state->mac != NULL)
    rc = CKR_FUNCTION_REJECTED; /* the encrypt-and-MAC mechanisms work in one part only */
  else if (state->block != 0)
    rc = crypt_blocks(state, encrypt, pPart, ulPartLen, pOut, &produced);
  else
    rc = crypt_run(state, encrypt, pPart, ulPartLen, pOut, &produced);
  *pulOutLen = produced;
  if (rc != 0)
    cipher_state_free(field);
  else
    state->updated = true;
  return ops_leave(slot_id, rc);
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                      CK_ULONG_PTR pulEncryptedPartLen)
{
  return crypt_update(hSession, true, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                      CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
  return crypt_update(hSession, false, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

static CK_RV crypt_final(CK_SESSION_HANDLE hSession, bool encrypt, CK_BYTE_PTR pLast, CK_ULONG_PTR pulLastLen)
{
  session *s = NULL;
  cipher_op **field = NULL;
  CK_RV rv = ops_session_check(hSession);
  if (rv != CKR_OK)
    return rv;
  if (pulLastLen == NULL)
    return CKR_ARGUMENTS_BAD;
  rv = crypt_enter(hSession, encrypt, &s, &field);
  if (rv != CKR_OK)
    return rv;
  /* The block modes' whole length is checked here: a tail that fills no block ends the operation. */
  if ((*field)->tail_len != 0) {
    *pulLastLen = 0;
    cipher_state_free(field);
    return slot_unlock_result(s->slot_id, encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE);
  }
  /* Nothing else is ever left over: the modes keep their chaining state and emit every whole block of
   * each part, so the last part is always empty. Asking its length (no buffer) keeps the operation. */
  *pulLastLen = 0;
  if (pLast != NULL)
    cipher_state_free(field);
  return slot_unlock_result(s->slot_id, CKR_OK);
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen)
{
  return crypt_final(hSession, true, pLastEncryptedPart, pulLastEncryptedPartLen);
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen)
{
  return crypt_final(hSession, false, pLastPart, pulLastPartLen);
}
