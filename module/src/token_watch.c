#include "module/src/token_watch.h"

#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/objects.h"
#include "module/src/sessions.h"

bool token_lost_login(token_rec *token)
{
  bool logged_in = true;
  uint32_t rc = inter_is_logged_in(&token->conn, token->login == LOGIN_SO, &logged_in);
  return rc == 0 && !logged_in;
}

static void end_search_on_token(session *s, void *ctx)
{
  const token_rec *token = ctx;
  if (s->token_serial == token->serial)
    find_state_free(&s->search);
}

void token_forget_login(token_rec *token)
{
  /* The objects stay for the login's return (the same handles then name the same objects), hidden
   * until then as they would be had they never been loaded. */
  token->objects_hidden = true;
  sessions_set_login(token, LOGIN_PUBLIC);
  sessions_for_each(end_search_on_token, token);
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
    bool lost = token_lost_login(token);
    seen |= sc_take_seen(&token->conn);
    if (lost) {
      token_forget_login(token);
      rv = CKR_USER_NOT_LOGGED_IN;
    }
  }
  if (seen & SC_SEEN_GONE) {
    token_gone(token);
    rv = CKR_DEVICE_REMOVED;
  }
  return rv;
}
