/* C_Sign*: GOST R 34.10 signatures made by the token over hashes computed here, structured-data
 * signing of signed attributes and certification requests, and MACs in software. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/digest.h"
#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/mech.h"
#include "module/src/ops/asn01.h"
#include "module/src/ops/ops.h"

/* Signs data in one call or in parts by two routes: MACs computed in software, and token
   signatures over a hash prepared here. C_SignInit attaches either a mac_op or a sign_op, and
   later calls branch on which one is set. Within a sign_op, structured mechanisms need the whole
   data, hashing ones feed a digest object, and raw ones take a ready hash through C_Sign.
   sign_prologue handles locking and size queries for both finishing calls. Once a signature is
   attempted, sign_end frees the state whatever the outcome. */
#define SIGN_BUFFER 512
#define CKM_STRUCTURED_FIRST 0xA3A00061UL
#define CKM_STRUCTURED_LAST 0xA3A00064UL
#define CKM_GOSTR3411_94 0x1210UL

/* Internal result codes. sign_structured folds the three that mean refused data into
   CKR_DATA_INVALID; others go on to ops_leave for translation. */
#define RC_DECODE 0x9130u
#define RC_WRONG_KEY_ALG 0x699Bu
#define RC_NOT_ACCEPTED 0x6A80u
#define RC_KEY_MISMATCH 0x6A95u
#define RC_PUBKEY_READ 0x92000005u
#define RC_DIGEST_SETUP 0x93000003u

static bool is_structured(CK_MECHANISM_TYPE m)
{
  return m >= CKM_STRUCTURED_FIRST && m <= CKM_STRUCTURED_LAST;
}

/* Asks the token for the key's family and parameter code and derives the size from both. *bits is
   written on success alone, so callers must test the result first. */
uint32_t ops_token_key_bits(sc_card *card, CK_ULONG key_index, uint32_t *param_code, uint32_t *bits)
{
  uint32_t family = 0, usage = 0;
  int32_t size_field = 0;
  uint32_t rc = inter_get_priv_key(card, key_index, &family, param_code, &usage, &size_field);
  if (rc != 0)
    return rc;
  switch (*param_code) {
  case 0: case 1: case 2: case 3: case 5: case 9: case 10: case 11: break;
  default: return CKR_KEY_TYPE_INCONSISTENT;
  }
  /* Family 0x21 means 256 bits for every accepted code. In family 0x23 the code decides: 5 gives
     256, 9 gives 512. */
  if (family == 0x21)
    *bits = 256;
  else if (family == 0x23)
    *bits = *param_code < 9 ? 256 : 512;
  else if (family <= 0x05 || family == 0x22)
    return RC_BAD_STATE;
  else
    return CKR_KEY_TYPE_INCONSISTENT;
  return 0;
}

/* Hash mechanism of structured data: GOST R 34.11-2012 of the key's size, in one part and in several. */
static CK_MECHANISM_TYPE structured_hash(CK_MECHANISM_TYPE m)
{
  /* The two values that select the 512-bit hash are the same two that sign_bind allows for 512-bit
     keys. */
  return m == 0xA3A00062 || m == 0xA3A00064 ? CKM_STREEBOG512 : CKM_STREEBOG256;
}

static uint32_t structured_digest(CK_MECHANISM_TYPE hash, cr_handle_t **out)
{
  /* Library algorithm and parameter pairs, which must agree with those in sign_bind: 4 with 7, and
     5 with 38 or 39 for the 256-bit and 512-bit hash. */
  int alg = hash == CKM_GOSTR3411_94 ? 4 : 5;
  int param = hash == CKM_GOSTR3411_94 ? 7 : hash == CKM_STREEBOG256 ? 38 : 39;
  return ops_digest_new(alg, param, NULL, out) == 0 ? 0 : RC_DIGEST_SETUP;
}

/* Which data may be signed: signed attributes, or a request info carrying the token key's own key. */
static uint32_t structured_check(sc_card *card, CK_ULONG key_index, CK_MECHANISM_TYPE hash, const uint8_t *data,
                                 CK_ULONG len)
{
  asn01_decoder d;
  asn01_der_decoder_init(&d);
  if (asn01_der_decoder_final(&d, data, (uint32_t)len) != 0)
    return RC_DECODE;
  /* Signed attributes are accepted at once, with no key comparison; the checks below concern
     request infos. */
  if (asn01sign_is_valid(&d.sign))
    return 0;
  if (!asn01cert_is_valid(&d.cert))
    return RC_NOT_ACCEPTED;
  uint32_t alg = asn01cert_get_pubkey_alg(&d.cert);
  /* The key algorithm in the request has to match the hash: 1 with CKM_GOSTR3411_94, 2 with
     CKM_STREEBOG256, 3 with CKM_STREEBOG512. */
  if (!((alg == 1 && hash == CKM_GOSTR3411_94) || (alg == 2 && hash == CKM_STREEBOG256) ||
        (alg == 3 && hash == CKM_STREEBOG512)))
    return RC_WRONG_KEY_ALG;
  uint8_t token_key[256];
  uint32_t token_len = sizeof token_key;
  if (inter_get_pub_key(card, key_index, token_key, &token_len) != 0)
    return RC_PUBKEY_READ;
  const uint8_t *request_key = NULL;
  uint32_t request_len = asn01cert_get_pubkey(&d.cert, &request_key);
  /* The lengths are compared before the bytes, which keeps memcmp within token_key. */
  if (request_key == NULL || token_len != request_len || memcmp(token_key, request_key, request_len) != 0)
    return RC_KEY_MISMATCH;
  return 0;
}

uint32_t sign_asn01_data(sc_card *card, CK_ULONG key_index, CK_MECHANISM_TYPE hash_mechanism,
                         const uint8_t *data, CK_ULONG len, uint8_t *sig, uint32_t *sig_len)
{
  uint8_t hash[64];
  uint32_t hash_len = sizeof hash;
  cr_handle_t *digest = NULL;
  /* The mutex covers decoding and hashing and is released before the token is asked to sign. */
  frame_lock(asn01_mutex);
  uint32_t rc = structured_check(card, key_index, hash_mechanism, data, len);
  if (rc == 0)
    rc = structured_digest(hash_mechanism, &digest);
  if (rc == 0 && (digest_update(digest, data, (uint32_t)len) != CR_OK || digest_dofinal(digest, hash, &hash_len) != CR_OK))
    rc = RC_BAD_STATE;
  digest_free(digest);
  frame_unlock(asn01_mutex);
  if (rc != 0)
    return rc;
  /* Same byte order as in sign_token_hash. The signature is returned as the token gave it, and
     sign_structured exchanges its halves. */
  ops_reverse(hash, hash_len);
  return inter_sign(card, key_index, hash, hash_len, sig, sig_len);
}

/* Token path of C_SignInit, after the state is attached. */
static uint32_t sign_bind(sign_op *op, sc_card *card, const CK_MECHANISM *m, CK_ULONG key_index, const obj *o)
{
  uint32_t param_code = 0, bits = 0;
  uint32_t rc = ops_token_key_bits(card, key_index, &param_code, &bits);
  if (rc != 0)
    return rc;
  CK_ULONG key_type = 0;
  if (ops_attr_ulong(o, CKA_KEY_TYPE, &key_type, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK)
    return CKR_KEY_TYPE_INCONSISTENT;
  CK_MECHANISM_TYPE t = m->mechanism;
  bool fits256 = (t >= CKM_GOSTR3410_KEY_PAIR_GEN && t <= CKM_GOSTR3410_WITH_GOSTR3411) || t == 0xA3A00061 ||
                 t == 0xA3A00063 || t == CKM_GOST2012_256_WITH_HASH;
  bool fits512 = (t >= CKM_GOST2012_512_KEY_PAIR_GEN && t <= CKM_GOST2012_DERIVE) ||
                 t == CKM_GOST2012_512_WITH_HASH || t == 0xA3A00062 || t == 0xA3A00064;
  /* The key size picks the group, and both the mechanism and CKA_KEY_TYPE must belong to it. A
     256-bit key with 0xA3A00062 fails because that value is in fits512 alone. */
  if (bits == 256 ? !(fits256 && key_type == CKK_GOSTR3410) : !(fits512 && key_type == CKK_GOSTR3410_512))
    return CKR_MECHANISM_INVALID;
  op->key_index = key_index;
  /* A signature is twice the key size: 256 bits are 32 bytes and give 64, 512 bits give 128. */
  op->sig_len = bits == 256 ? 64 : 128;
  /* Hashing mechanisms are stored under the raw mechanism of their size. From here on it is
     op->digest that tells them from raw ones. */
  op->mechanism = is_structured(t) ? t : bits == 256 ? CKM_GOSTR3410 : CKM_GOST2012_512;
  if (t == CKM_GOSTR3410_WITH_GOSTR3411) {
    uint8_t start[32] = {0};
    /* A shorter parameter fills the front of the start vector: 8 bytes leave the last 24 at zero. */
    if (m->pParameter != NULL && m->ulParameterLen <= sizeof start)
      memcpy(start, m->pParameter, m->ulParameterLen);
    return ops_digest_new(4, 7, start, &op->digest) == 0 ? 0 : RC_BAD_STATE;
  }
  /* Comes after the branch above because the remaining mechanisms take no parameter. */
  if (m->pParameter != NULL)
    return CKR_MECHANISM_PARAM_INVALID;
  if (t == CKM_GOST2012_256_WITH_HASH || t == CKM_GOST2012_512_WITH_HASH)
    return ops_digest_new(5, t == CKM_GOST2012_256_WITH_HASH ? 38 : 39, NULL, &op->digest) == 0 ? 0 : RC_BAD_STATE;
  /* Raw and structured mechanisms leave op->digest NULL, which the sign calls rely on. */
  return 0;
}

/* Frees whichever of the two states is set, so callers need not know which route was running. The
   slot lock must still be held. */
static void sign_end(session_states *st)
{
  sign_state_free(&st->sign);
  mac_state_free(&st->sign_mac);
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
  session *s = NULL;
  slot_rec *slot = NULL;
  CK_RV rv = ops_init_enter(hSession, pMechanism, CKF_SIGN, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  session_states *st = s->states;
  if (st->sign != NULL || st->sign_mac != NULL)
    return slot_unlock_result(slot_id, CKR_OPERATION_ACTIVE);
  /* The MAC route leaves before ops_card is consulted, so this function does not ask for a
     connected token on its behalf. */
  if (ops_is_mac_mechanism(pMechanism->mechanism))
    return slot_unlock_result(slot_id, mac_op_init(s, &st->sign_mac, pMechanism->mechanism, hKey, false));
  sc_card *card = ops_card(slot);
  if (card == NULL)
    return slot_unlock_result(slot_id, CKR_TOKEN_NOT_PRESENT);
  obj *o = NULL;
  uint32_t rc = ops_key_get(s, hKey, &o);
  CK_ULONG cls = 0;
  /* A handle combines a kind and a number. The kind must be private, and the number serves below
     as the key index on the token. */
  if (rc == 0 && (hKey & HANDLE_KIND_MASK) != HANDLE_PRIVATE)
    rc = CKR_KEY_HANDLE_INVALID;
  if (rc == 0 && (ops_attr_ulong(o, CKA_CLASS, &cls, CKR_KEY_TYPE_INCONSISTENT) != CKR_OK ||
                  cls != CKO_PRIVATE_KEY || !ops_attr_true(o, CKA_SIGN)))
    rc = CKR_KEY_TYPE_INCONSISTENT;
  if (rc == 0)
    rc = obj_key_still_on_token(slot, hKey & HANDLE_NUMBER_MASK, o);
  if (rc == 0) {
    st->sign = calloc(1, sizeof *st->sign);
    /* The state is attached before it is bound, so a failure in sign_bind has to be undone below
       or the session would seem to have an operation running. */
    rc = st->sign == NULL ? CKR_HOST_MEMORY : sign_bind(st->sign, card, pMechanism, hKey & HANDLE_NUMBER_MASK, o);
  }
  if (rc != 0)
    sign_state_free(&st->sign);
  return ops_leave(slot_id, rc);
}

/* The token signs the byte-reversed hash; the caller gets the token's halves exchanged. */
static uint32_t sign_token_hash(sc_card *card, CK_ULONG key_index, uint8_t *hash, CK_ULONG hash_len, uint8_t *out,
                                CK_ULONG *out_len)
{
  uint8_t sig[SIGN_BUFFER];
  uint32_t sig_len = sizeof sig;
  /* The hash is reversed in place, so callers must pass a buffer of their own and not the
     application's data. */
  ops_reverse(hash, hash_len);
  uint32_t rc = inter_sign(card, key_index, hash, (uint32_t)hash_len, sig, &sig_len);
  if (rc != 0)
    return rc;
  /* For a 64-byte signature, bytes 32 to 63 come out first and bytes 0 to 31 after them. */
  ops_exchange_halves(out, sig, sig_len);
  *out_len = sig_len;
  return 0;
}

static uint32_t sign_structured(sc_card *card, const sign_op *op, const uint8_t *data, CK_ULONG len, uint8_t *out,
                                CK_ULONG *out_len)
{
  uint8_t sig[SIGN_BUFFER];
  uint32_t sig_len = sizeof sig;
  uint32_t rc = sign_asn01_data(card, op->key_index, structured_hash(op->mechanism), data, len, sig, &sig_len);
  if (rc == RC_NOT_ACCEPTED || rc == RC_WRONG_KEY_ALG || rc == RC_KEY_MISMATCH)
    return CKR_DATA_INVALID; /* data the token key must not sign */
  if (rc != 0)
    return rc;
  ops_exchange_halves(out, sig, sig_len);
  *out_len = sig_len;
  return 0;
}

static uint32_t sign_mac_out(mac_op *m, uint8_t *out, CK_ULONG *out_len)
{
  /* The value passes through a local buffer, so the application's buffer and length change on
     success alone. sign_prologue has already compared that buffer with mac_len. */
  uint8_t value[SIGN_BUFFER];
  uint32_t n = sizeof value;
  uint32_t rc = mac_op_final(m, value, &n);
  if (rc != 0)
    return rc;
  memcpy(out, value, n);
  *out_len = n;
  return 0;
}

/* Common prologue of C_Sign and C_SignFinal: the session locked with an operation running, and the
 * size query answered. Returns CKR_OK with *go set when the signature is to be made. C_Sign (single
 * part) belongs right after C_SignInit: once data came through C_SignUpdate it would sign those parts
 * and its own data together, so it ends the operation instead. */
static CK_RV sign_prologue(CK_SESSION_HANDLE hSession, bool single_part, CK_BYTE_PTR pSignature,
                           CK_ULONG_PTR pulSignatureLen, session **s, slot_rec **slot, bool *go)
{
  *go = false;
  /* Checked before the length pointer so that a bad session is reported ahead of a bad argument.
     Neither failure disturbs a running operation. */
  CK_RV rv = ops_session_check(hSession);
  if (rv != CKR_OK)
    return rv;
  if (pulSignatureLen == NULL)
    return CKR_ARGUMENTS_BAD;
  rv = session_enter(hSession, s, slot);
  if (rv != CKR_OK)
    return rv;
  session_states *st = (*s)->states;
  if (st == NULL || (st->sign == NULL && st->sign_mac == NULL))
    return slot_unlock_result((*s)->slot_id, CKR_OPERATION_NOT_INITIALIZED);
  if (single_part && (st->sign != NULL ? st->sign->updated : st->sign_mac->updated)) {
    sign_end(st);
    return slot_unlock_result((*s)->slot_id, CKR_OPERATION_ACTIVE);
  }
  /* A token signature cannot go on once the token is gone, so the operation ends. A MAC is not
     affected. */
  if (st->sign != NULL && ops_card(*slot) == NULL) {
    sign_end(st);
    return slot_unlock_result((*s)->slot_id, CKR_TOKEN_NOT_PRESENT);
  }
  CK_ULONG need = st->sign != NULL ? st->sign->sig_len : st->sign_mac->mac_len;
  if (pSignature == NULL) {
    *pulSignatureLen = need;
    return slot_unlock_result((*s)->slot_id, CKR_OK);
  }
  /* With a 256-bit key and a 32-byte buffer the caller learns that 64 are needed, and the
     operation stays for another try. */
  if (*pulSignatureLen < need) {
    *pulSignatureLen = need;
    return slot_unlock_result((*s)->slot_id, CKR_BUFFER_TOO_SMALL);
  }
  *go = true;
  return CKR_OK;
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen)
{
  session *s = NULL;
  slot_rec *slot = NULL;
  bool go = false;
  CK_RV rv = sign_prologue(hSession, true, pSignature, pulSignatureLen, &s, &slot, &go);
  if (!go)
    return rv;
  session_states *st = s->states;
  sign_op *op = st->sign;
  uint32_t rc = 0;
  if (pData == NULL) {
    rc = CKR_ARGUMENTS_BAD;
  } else if (op == NULL) {
    rc = mac_op_update(st->sign_mac, pData, ulDataLen);
    if (rc == 0)
      rc = sign_mac_out(st->sign_mac, pSignature, pulSignatureLen);
  } else if (is_structured(op->mechanism)) {
    /* The data is passed straight through here; op->data is used when it arrives in parts. */
    rc = sign_structured(ops_card(slot), op, pData, ulDataLen, pSignature, pulSignatureLen);
  } else {
    uint8_t hash[SIGN_BUFFER];
    uint32_t hash_len = sizeof hash;
    if (op->digest != NULL) {
      if (digest_update(op->digest, pData, (uint32_t)ulDataLen) != CR_OK || digest_dofinal(op->digest, hash, &hash_len) != CR_OK)
        rc = RC_BAD_STATE;
    } else if (ulDataLen != op->sig_len / 2) {
      rc = CKR_DATA_LEN_RANGE; /* the raw mechanisms sign a hash of the key's size, nothing else */
    } else {
      /* Copied because sign_token_hash reverses its input in place. */
      memcpy(hash, pData, ulDataLen);
      hash_len = (uint32_t)ulDataLen;
    }
    if (rc == 0)
      rc = sign_token_hash(ops_card(slot), op->key_index, hash, hash_len, pSignature, pulSignatureLen);
  }
  sign_end(st);
  return ops_leave(s->slot_id, rc);
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
  session *s = NULL;
  CK_RV rv = session_enter(hSession, &s, NULL);
  if (rv != CKR_OK)
    return rv;
  session_states *st = s->states;
  uint32_t rc = 0;
  /* This test comes before the state is looked at, so a NULL part with a length ends whatever
     operation is running. */
  if (pPart == NULL && ulPartLen != 0)
    rc = CKR_ARGUMENTS_BAD;
  else if (st == NULL || (st->sign == NULL && st->sign_mac == NULL))
    return slot_unlock_result(s->slot_id, CKR_OPERATION_NOT_INITIALIZED);
  else if (st->sign == NULL)
    rc = mac_op_update(st->sign_mac, pPart, ulPartLen);
  else if (is_structured(st->sign->mechanism)) {
    sign_op *op = st->sign;
    /* An empty part is skipped, which also avoids calling realloc with size 0. For the first real
       part op->data is NULL and realloc acts as malloc. */
    if (ulPartLen != 0) {
      uint8_t *grown = realloc(op->data, op->data_len + ulPartLen);
      /* The old block stays in op->data when realloc fails, so it is not lost before sign_end
         runs. */
      if (grown == NULL) {
        rc = CKR_HOST_MEMORY;
      } else {
        op->data = grown;
        memcpy(op->data + op->data_len, pPart, ulPartLen);
        op->data_len += ulPartLen;
      }
    }
  } else if (st->sign->digest == NULL) {
    rc = CKR_FUNCTION_FAILED;
  } else if (pPart == NULL || digest_update(st->sign->digest, pPart, (uint32_t)ulPartLen) != CR_OK) {
    rc = RC_BAD_STATE;
  }
  if (rc != 0) {
    /* st can be NULL here when the argument test failed in a session that has no states yet. */
    if (st != NULL)
      sign_end(st);
  } else if (st->sign != NULL) {
    /* Makes a later C_Sign refuse and end the operation, leaving C_SignFinal as the way to finish. */
    st->sign->updated = true;
  } else {
    st->sign_mac->updated = true;
  }
  return ops_leave(s->slot_id, rc);
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
  session *s = NULL;
  slot_rec *slot = NULL;
  bool go = false;
  CK_RV rv = sign_prologue(hSession, false, pSignature, pulSignatureLen, &s, &slot, &go);
  if (!go)
    return rv;
  session_states *st = s->states;
  sign_op *op = st->sign;
  uint32_t rc = 0;
  if (op == NULL) {
    rc = sign_mac_out(st->sign_mac, pSignature, pulSignatureLen);
  } else if (is_structured(op->mechanism)) {
    /* Structured data is checked and hashed as a whole, so the collected parts are first examined
       here and not in C_SignUpdate. */
    rc = sign_structured(ops_card(slot), op, op->data, op->data_len, pSignature, pulSignatureLen);
  } else if (op->digest == NULL) {
    /* A raw mechanism has no multi-part form: there is no hash to sign. */
    rc = CKR_FUNCTION_FAILED;
  } else {
    uint8_t hash[64];
    uint32_t hash_len = sizeof hash;
    if (digest_dofinal(op->digest, hash, &hash_len) != CR_OK)
      rc = RC_BAD_STATE;
    else
      rc = sign_token_hash(ops_card(slot), op->key_index, hash, hash_len, pSignature, pulSignatureLen);
  }
  /* Unlike a size query, an attempted signature ends the operation even when it failed, so a retry
     has to begin with C_SignInit. */
  sign_end(st);
  return ops_leave(s->slot_id, rc);
}
