/* The token is shared with other applications and may be pulled at any moment: what a call's token
 * connection met decides, before the slot's lock is released, what this process still counts of the
 * token (its login, its sessions). */
#ifndef DIDAVO_TOKEN_WATCH_H
#define DIDAVO_TOKEN_WATCH_H

#include <stdbool.h>

#include "module/src/p11.h"
#include "module/src/sessions.h"
#include "module/src/slots.h"

/* Asks the token whether the module's login stands on it (another application may have logged out or
 * reset the card): 0 with the answer in *stands, or the failure of the question (an answer the module
 * cannot read, a lost exchange) with *stands true. */
uint32_t token_ask_login(token_rec *token, bool *stands);
/* This process's login of the token ends: its sessions turn public, the searches they run end and the
 * objects loaded for the login are dropped, to be read again from the token at the next login. */
void token_forget_login(token_rec *token);
/* The token's loaded objects and file cache are dropped (the login stays as it is); what was loaded is
 * read again by token_reload_objects. */
void token_drop_objects(token_rec *token);
/* After a login: reads again what was loaded before the login went elsewhere. */
uint32_t token_reload_objects(session *s, token_rec *token);
/* Called with the slot's lock held at the end of every call on the slot; returns the call's result.
 * A card that went away closes every session of the token (as the next slot scan would) and the call
 * answers CKR_DEVICE_REMOVED; a command refused for want of a login while the module counts the token
 * logged in ends the login here too unless the token confirms that it stands, and the call answers
 * CKR_USER_NOT_LOGGED_IN (CKR_DEVICE_ERROR when the question's exchange was lost). */
CK_RV token_settle(CK_SLOT_ID id, CK_RV rv);

#endif
