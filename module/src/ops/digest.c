/* C_Digest*: hashing in software, also in sessions of the software slot. */
#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "modcrypto/digest.h"
#include "module/src/frame.h"
#include "module/src/mech.h"
#include "module/src/ops/ops.h"

/* Keeps one running hash per session: init attaches a digest_op to the session's states, update
   and key calls feed it, and a single-part or final call writes the value and frees it. The
   presence of that state is what marks the operation as running. The work happens under the slot
   lock, and ops_leave both releases it and translates the result code. A failure while feeding
   data ends the operation, since the hash would no longer cover all its input. The length table
   here supplies the answers to size queries, with 0 for a mechanism it does not list. */
static CK_ULONG digest_length_of(CK_MECHANISM_TYPE m)
{
  switch (m) {
  case CKM_MD2: case CKM_MD5: return 16;
  case CKM_SHA_1: return 20;
  case CKM_SHA224: return 28;
  case CKM_SHA256: case CKM_GOSTR3411: case CKM_STREEBOG256: return 32;
  case CKM_SHA384: return 48;
  case CKM_SHA512: case CKM_STREEBOG512: return 64;
  default: return 0;
  }
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
  session *s = NULL;
  slot_rec *slot = NULL;
  CK_RV rv = ops_init_enter(hSession, pMechanism, CKF_DIGEST, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  session_states *st = s->states;
  if (st->digest != NULL)
    return slot_unlock_result(slot_id, CKR_OPERATION_ACTIVE);
  /* A parameter is handed on as the start vector, so one of 16 bytes is refused here, before
     anything is allocated. */
  if (pMechanism->pParameter != NULL && pMechanism->ulParameterLen != 32)
    return slot_unlock_result(slot_id, CKR_MECHANISM_PARAM_INVALID);
  st->digest = calloc(1, sizeof *st->digest);
  if (st->digest == NULL)
    return slot_unlock_result(slot_id, CKR_HOST_MEMORY);
  st->digest->digest = digest_alloc();
  st->digest->len = digest_length_of(pMechanism->mechanism);
  uint32_t rc = digest_state_init(st->digest, pMechanism->mechanism, pMechanism->pParameter,
                                  pMechanism->ulParameterLen);
  /* A failed start must not stay attached, or the next C_DigestInit would answer
     CKR_OPERATION_ACTIVE. */
  if (rc != 0)
    digest_state_free(&st->digest);
  return ops_leave(slot_id, rc);
}

/* Enters the session with a digest running; on success the slot lock is held. */
static CK_RV digest_enter(CK_SESSION_HANDLE hSession, session **s)
{
  CK_RV rv = session_enter(hSession, s, NULL);
  if (rv != CKR_OK)
    return rv;
  /* The states are made on first use, so a session that has not started an operation yet can have
     none at all. */
  if ((*s)->states == NULL || (*s)->states->digest == NULL) {
    slot_unlock((*s)->slot_id);
    return CKR_OPERATION_NOT_INITIALIZED;
  }
  return CKR_OK;
}

/* The start of C_Digest and C_DigestFinal: the session locked with a digest running and the size
 * query answered (the operation stays); *go is set, with the lock held, when the digest is to be
 * written. C_Digest (single part) belongs right after C_DigestInit: once parts came through
 * C_DigestUpdate or C_DigestKey it would hash those and its own data together, so it ends the
 * operation instead. */
static CK_RV digest_open(CK_SESSION_HANDLE hSession, bool single_part, CK_BYTE_PTR out, CK_ULONG_PTR out_len,
                         session **s, bool *go)
{
  *go = false;
  /* Without a length pointer the session is checked but not locked, and a running digest is left
     untouched. */
  if (out_len == NULL) {
    CK_RV rv = ops_session_check(hSession);
    return rv != CKR_OK ? rv : CKR_ARGUMENTS_BAD;
  }
  CK_RV rv = digest_enter(hSession, s);
  if (rv != CKR_OK)
    return rv;
  const digest_op *d = (*s)->states->digest;
  /* This test comes before the one for a NULL buffer, so after an update even a size query through
     C_Digest ends the operation. */
  if (single_part && d->updated) {
    digest_state_free(&(*s)->states->digest);
    return slot_unlock_result((*s)->slot_id, CKR_OPERATION_ACTIVE);
  }
  if (out == NULL) {
    *out_len = d->len;
    return slot_unlock_result((*s)->slot_id, CKR_OK);
  }
  /* With SHA-256 and a 20-byte buffer the caller gets 32 in *out_len and can call again, because
     the state is kept. */
  if (*out_len < d->len) {
    *out_len = d->len;
    return slot_unlock_result((*s)->slot_id, CKR_BUFFER_TOO_SMALL);
  }
  *go = true;
  return CKR_OK;
}

static uint32_t digest_finish(digest_op *d, CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
  /* 64 bytes is the longest length in the table above. Going through this array leaves the
     caller's buffer and length unchanged when the library fails. */
  uint8_t value[64];
  uint32_t n = sizeof value;
  int rc = digest_dofinal(d->digest, value, &n);
  if (rc != CR_OK)
    return (uint32_t)rc;
  memcpy(out, value, n);
  *out_len = n;
  return 0;
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen)
{
  session *s = NULL;
  bool go = false;
  CK_RV rv = digest_open(hSession, true, pDigest, pulDigestLen, &s, &go);
  if (!go)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  digest_op **field = &s->states->digest;
  uint32_t rc = 0;
  if (pData == NULL)
    rc = CKR_ARGUMENTS_BAD;
  else if ((rc = (uint32_t)digest_update((*field)->digest, pData, (uint32_t)ulDataLen)) == 0)
    rc = digest_finish(*field, pDigest, pulDigestLen);
  /* Reached on success and on error alike: once the size questions are settled, C_Digest ends the
     operation. */
  digest_state_free(field);
  return ops_leave(slot_id, rc);
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
  session *s = NULL;
  CK_RV rv = digest_enter(hSession, &s);
  if (rv != CKR_OK)
    return rv;
  digest_op **field = &s->states->digest;
  uint32_t rc = pPart == NULL ? RC_BAD_STATE : (uint32_t)digest_update((*field)->digest, pPart, (uint32_t)ulPartLen);
  /* Dropping the state keeps C_DigestFinal from returning a hash that silently lacks this part. */
  if (rc != 0)
    digest_state_free(field);
  else
    (*field)->updated = true;
  return ops_leave(s->slot_id, rc);
}

CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey)
{
  session *s = NULL;
  CK_RV rv = digest_enter(hSession, &s);
  if (rv != CKR_OK)
    return rv;
  digest_op **field = &s->states->digest;
  obj *o = NULL;
  uint32_t rc = ops_key_get(s, hKey, &o);
  if (rc == 0) {
    const obj_attr *value = ops_attr(o, CKA_VALUE);
    /* A key whose value is not held in the object cannot be hashed here, and the refusal ends the
       running digest too. */
    if (value == NULL || value->value == NULL)
      rc = CKR_KEY_HANDLE_INVALID;
    else
      rc = (uint32_t)digest_update((*field)->digest, value->value, (uint32_t)value->len);
  }
  if (rc != 0)
    digest_state_free(field);
  else
    (*field)->updated = true;
  return ops_leave(s->slot_id, rc);
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
  session *s = NULL;
  bool go = false;
  /* The updated flag is not consulted for the final call, so it may follow C_DigestInit directly. */
  CK_RV rv = digest_open(hSession, false, pDigest, pulDigestLen, &s, &go);
  if (!go)
    return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  digest_op **field = &s->states->digest;
  uint32_t rc = digest_finish(*field, pDigest, pulDigestLen);
  digest_state_free(field);
  return ops_leave(slot_id, rc);
}
