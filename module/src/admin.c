#include "module/src/app.h"
#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/sessions.h"

static CK_RV init_token_locked(slot_rec *slot, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
  token_rec *token = slot->token;
  if (token == NULL)
    return CKR_TOKEN_NOT_PRESENT;
  if (token->reader == NULL)
    return err2ret((int32_t)RC_BAD_STATE, 0);
  if (token->info.ulSessionCount != 0)
    return CKR_SESSION_EXISTS;
  if (pPin == NULL && ulPinLen != 0)
    return CKR_ARGUMENTS_BAD;
  sc_card card = {0};
  uint32_t rc = sc_connect(token->reader, "T0", &card);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  CK_RV rv = CKR_OK;
  rc = inter_login(&card, 0, pPin, (uint32_t)ulPinLen);
  if (rc != 0)
    rv = pin_refused(rc);
  if (rv == CKR_OK && (rc = inter_clean_token(&card)) != 0)
    rv = err2ret((int32_t)rc, 0);
  if (rv == CKR_OK && (rc = app_forget_pin_only(&card)) != 0)
    rv = err2ret((int32_t)rc, 0);
  /* The connection is ours alone: it is closed on every path. */
  rc = sc_disconnect(&card);
  if (rv == CKR_OK && rc != 0)
    rv = err2ret((int32_t)rc, 0);
  return rv;
}

CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_slot(slotID) == NULL)
    return CKR_SLOT_ID_INVALID;
  uint32_t rc = slot_lock(slotID);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  slot_rec *slot = get_slot(slotID);
  rv = slot != NULL ? init_token_locked(slot, pPin, ulPinLen) : CKR_SLOT_ID_INVALID;
  return slot_unlock_result(slotID, rv);
}

CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_session(hSession) == NULL)
    return CKR_SESSION_HANDLE_INVALID;
  if (pPin == NULL || ulPinLen == 0)
    return CKR_ARGUMENTS_BAD;
  session *s;
  slot_rec *slot;
  rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  token_rec *token = session_token(s, slot);
  if (token == NULL)
    rv = CKR_TOKEN_NOT_PRESENT;
  else if (s->login != LOGIN_SO)
    rv = CKR_USER_NOT_LOGGED_IN;
  if (rv == CKR_OK) {
    uint32_t rc = inter_change_pin(&token->conn, 1, NULL, 0, pPin, (uint32_t)ulPinLen);
    if (rc != 0)
      rv = pin_refused(rc);
  }
  return slot_unlock_result(slot->id, rv);
}

static CK_RV set_pin_locked(session *s, token_rec *token, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                            CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen)
{
  const uint8_t *old_pin = pOldPin != NULL && ulOldLen != 0 ? pOldPin : NULL;
  uint32_t old_len = old_pin != NULL ? (uint32_t)ulOldLen : 0;
  uint32_t rc;
  switch (s->login) {
  case LOGIN_SO:
    rc = inter_change_puk(&token->conn, old_pin, old_len, pNewPin, (uint32_t)ulNewLen);
    return rc != 0 ? pin_refused(rc) : CKR_OK;
  case LOGIN_USER:
    rc = inter_change_pin(&token->conn, 0, old_pin, old_len, pNewPin, (uint32_t)ulNewLen);
    return rc != 0 ? pin_refused(rc) : CKR_OK;
  default:
    if (old_pin == NULL)
      return CKR_ARGUMENTS_BAD;
    rc = inter_change_pin(&token->conn, 0, old_pin, old_len, pNewPin, (uint32_t)ulNewLen);
    if (rc != 0)
      return pin_refused(rc);
    /* The change verified the PIN on the token: a public session must not leave it verified. */
    rc = app_forget_pin_only(&token->conn);
    return rc != 0 ? err2ret((int32_t)rc, 0) : CKR_OK;
  }
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
               CK_ULONG ulNewLen)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_session(hSession) == NULL)
    return CKR_SESSION_HANDLE_INVALID;
  if (pNewPin == NULL || ulNewLen == 0)
    return CKR_ARGUMENTS_BAD;
  session *s;
  slot_rec *slot;
  rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  token_rec *token = session_token(s, slot);
  if (!s->rw)
    rv = CKR_SESSION_READ_ONLY; /* a PIN changes on the token, through a read-write session only */
  else
    rv = token == NULL ? CKR_TOKEN_NOT_PRESENT : set_pin_locked(s, token, pOldPin, ulOldLen, pNewPin, ulNewLen);
  return slot_unlock_result(slot->id, rv);
}
