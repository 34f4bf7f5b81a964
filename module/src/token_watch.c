#include "module/src/token_watch.h"

#include "module/src/app.h"

#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"

uint32_t token_ask_login(token_rec *token, bool *stands)
{
  uint32_t rc = inter_is_logged_in(&token->conn, token->login == LOGIN_SO, stands);
  if (rc != 0)
    *stands = true; /* no answer: the caller decides what that means */
  return rc;
}

static void end_search_on_token(session *s, void *ctx)
{
  const token_rec *token = ctx;
  if (s->token_serial == token->serial)
    find_state_free(&s->search);
}

void token_drop_objects(token_rec *token)
{
  /* objects made here count as loaded: the caller holds their handles */
  uint32_t mode = token->last_mode != ENUM_NONE                                ? token->last_mode
                  : token->lost_mode != ENUM_NONE                              ? token->lost_mode
                  : token->objects != NULL && token->objects->entry_count != 0 ? ENUM_ALL
                                                                               : ENUM_NONE;
  uint32_t login = token->login;
  token_forget_objects(token);
  token->login = login;
  token->lost_mode = mode;
  app_cache_forget_all(&token->conn);
}

void token_forget_login(token_rec *token)
{
  /* Another application had the token meanwhile and may have changed anything on it: what was loaded
   * is read again at the next login, where objects that are still what they were keep their handles. */
  token_drop_objects(token);
  sessions_set_login(token, LOGIN_PUBLIC);
  sessions_for_each(end_search_on_token, token);
}

uint32_t token_reload_objects(session *s, token_rec *token)
{
  uint32_t mode = token->lost_mode;
  if (mode == ENUM_NONE || token->login != LOGIN_USER)
    return 0;
  token->lost_mode = ENUM_NONE;
  uint32_t rc = obj_enum(s, mode);
  if (rc == 0)
    token->last_mode = mode;
  return rc;
}

/* The card is gone from under the token's connection: nothing more reaches it through that connection,
 * and a card put back may be another. The token's sessions close, the connection with the last of them;
 * the next session connects anew and reads the token's description again. */
static void token_gone(token_rec *token)
{
  sessions_close_token(token);
  if (token->connected) {
    sc_disconnect(&token->conn);
    token->connected = false;
  }
  token_forget_objects(token);
  token->described = false;
}

CK_RV token_settle(CK_SLOT_ID id, CK_RV rv)
{
  slot_rec *slot = get_slot(id);
  token_rec *token = slot != NULL ? slot->token : NULL;
  if (token == NULL || !token->connected)
    return rv;
  uint32_t seen = sc_take_seen(&token->conn);
  if ((seen & SC_SEEN_DENIED) && token->login != LOGIN_PUBLIC) {
    /* The card refused for want of a login: unless it says that the login stands, this process's login
     * ends (the next C_Login verifies the PIN). An answer it cannot read, or an exchange lost, is no
     * word that the login stands; a lost exchange is the device's failure. */
    bool stands = true;
    uint32_t rc = token_ask_login(token, &stands);
    seen |= sc_take_seen(&token->conn);
    if (rc != 0 || !stands) {
      token_forget_login(token);
      rv = RC_IS_TRANSPORT(rc) ? CKR_DEVICE_ERROR : CKR_USER_NOT_LOGGED_IN;
    }
  }
  if (seen & SC_SEEN_GONE) {
    token_gone(token);
    rv = CKR_DEVICE_REMOVED;
  }
  return rv;
}
