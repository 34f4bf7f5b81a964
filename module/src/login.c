#include <string.h>

#include "module/src/app.h"
#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"
#include "module/src/token_watch.h"

#define CHALLENGE_PIECE 256

typedef struct login_check {
  uint64_t token_serial;
  CK_USER_TYPE user_type;
  CK_RV verdict;
  bool decided;
} login_check;

/* The first session of the token with something to say about the login decides. */
static void judge_session(session *s, void *ctx)
{
  login_check *check = ctx;
  if (check->decided || s->token_serial != check->token_serial)
    return;
  CK_RV verdict = CKR_OK;
  if (check->user_type == CKU_SO) {
    if (s->login == LOGIN_SO)
      verdict = CKR_USER_ALREADY_LOGGED_IN;
    else if (s->login == LOGIN_USER)
      verdict = CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    else if (!s->rw)
      verdict = CKR_SESSION_READ_ONLY_EXISTS;
  } else {
    if (s->login == LOGIN_USER)
      verdict = CKR_USER_ALREADY_LOGGED_IN;
    else if (s->login == LOGIN_SO)
      verdict = CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
  }
  if (verdict != CKR_OK) {
    check->verdict = verdict;
    check->decided = true;
  }
}

static CK_RV login_locked(session *s, slot_rec *slot, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                          CK_ULONG ulPinLen)
{
  token_rec *token = session_token(s, slot);
  if (token == NULL)
    return CKR_TOKEN_NOT_PRESENT;
  if (userType == CKU_USER && !(token->info.flags & CKF_USER_PIN_INITIALIZED))
    return CKR_USER_PIN_NOT_INITIALIZED;
  if (userType != CKU_USER && userType != CKU_SO)
    return token->login != LOGIN_PUBLIC ? CKR_USER_ANOTHER_ALREADY_LOGGED_IN : CKR_USER_TYPE_INVALID;
  login_check check = {token->serial, userType, CKR_OK, false};
  sessions_for_each(judge_session, &check);
  const bool held = check.verdict == CKR_USER_ALREADY_LOGGED_IN || check.verdict == CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
  bool stands = true;
  uint32_t asked = check.decided && held && token->login != LOGIN_PUBLIC ? token_ask_login(token, &stands) : 0;
  /* the question lost with its exchange: the device's failure, at once */
  if (RC_IS_TRANSPORT(asked))
    return err2ret((int32_t)asked, 0);
  if (check.decided && held && token->login != LOGIN_PUBLIC && !stands) {
    if (check.verdict == CKR_USER_ALREADY_LOGGED_IN) {
      /* The same login, made again on the token: the sessions stay; the objects are read again (another
       * application had the token meanwhile), those still there under the handles they had. A load
       * that fails is made again by the next search. */
      uint32_t rc = inter_login(&token->conn, userType == CKU_SO, pPin, (uint32_t)ulPinLen);
      if (rc == 0) {
        token_drop_objects(token);
        token_reload_objects(s, token);
        return CKR_OK;
      }
      token_forget_login(token);
      return pin_refused(rc);
    }
    token_forget_login(token);
    check = (login_check){token->serial, userType, CKR_OK, false};
    sessions_for_each(judge_session, &check);
  }
  if (check.decided)
    return check.verdict;
  uint32_t rc = inter_login(&token->conn, userType == CKU_SO, pPin, (uint32_t)ulPinLen);
  if (rc != 0)
    return pin_refused(rc);
  sessions_set_login(token, userType == CKU_SO ? LOGIN_SO : LOGIN_USER);
  /* what was loaded before the login went elsewhere; a load that fails is made again by the next search */
  token_reload_objects(s, token);
  rc = obj_enum(s, ENUM_NONE);
  return rc != 0 ? err2ret((int32_t)rc, 0) : CKR_OK;
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_session(hSession) == NULL)
    return CKR_SESSION_HANDLE_INVALID;
  if (pPin == NULL)
    return CKR_ARGUMENTS_BAD;
  session *s;
  slot_rec *slot;
  rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  rv = login_locked(s, slot, userType, pPin, ulPinLen);
  return slot_unlock_result(slot->id, rv);
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  token_rec *token = session_token(s, slot);
  if (s->login == LOGIN_PUBLIC)
    rv = CKR_USER_NOT_LOGGED_IN;
  else if (token == NULL)
    rv = CKR_TOKEN_NOT_PRESENT;
  if (rv == CKR_OK) {
    uint32_t rc = inter_logout(&token->conn);
    if (rc != 0)
      rv = err2ret((int32_t)rc, 0);
    /* The module forgets the login whatever the token answered: its objects need a new login. */
    token_forget_objects(token);
    sessions_set_login(token, LOGIN_PUBLIC);
  }
  return slot_unlock_result(slot->id, rv);
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  token_rec *token = session_token(s, slot);
  if (pRandomData == NULL)
    rv = CKR_ARGUMENTS_BAD;
  else if (token == NULL)
    rv = CKR_TOKEN_NOT_PRESENT;
  for (CK_ULONG done = 0; rv == CKR_OK && done < ulRandomLen;) {
    CK_ULONG want = ulRandomLen - done < CHALLENGE_PIECE ? ulRandomLen - done : CHALLENGE_PIECE;
    uint8_t piece[CHALLENGE_PIECE];
    uint32_t got = (uint32_t)want;
    uint32_t rc = app_get_challenge(&token->conn, piece, &got);
    if (rc == 0 && (got == 0 || got > want))
      rc = RC_BAD_STATE;
    if (rc != 0) {
      rv = err2ret((int32_t)rc, 0);
      break;
    }
    memcpy(pRandomData + done, piece, got);
    memset(piece, 0, sizeof piece);
    done += got;
  }
  return slot_unlock_result(slot->id, rv);
}
