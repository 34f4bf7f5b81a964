/* The token is shared with other applications and may be pulled at any moment: what a call's token
 * connection met decides, before the slot's lock is released, what this process still counts of the
 * token (its login, its sessions). */
#ifndef DIDAVO_TOKEN_WATCH_H
#define DIDAVO_TOKEN_WATCH_H

#include <stdbool.h>

#include "module/src/p11.h"
#include "module/src/slots.h"

/* True only when the token says that the module's login no longer stands on it (another application
 * logged out or reset the card); a token that cannot tell leaves the module's word standing. */
bool token_lost_login(token_rec *token);
/* This process's login of the token ends: its sessions turn public, the searches they run end and the
 * objects loaded for the login are hidden until the user logs in again. */
void token_forget_login(token_rec *token);
/* Called with the slot's lock held at the end of every call on the slot; returns the call's result.
 * A card that went away closes every session of the token (as the next slot scan would) and the call
 * answers CKR_DEVICE_REMOVED; a command refused for want of a login while the module counts the token
 * logged in, when the token confirms the login is gone, ends the login here too and the call answers
 * CKR_USER_NOT_LOGGED_IN. */
CK_RV token_settle(CK_SLOT_ID id, CK_RV rv);

#endif
