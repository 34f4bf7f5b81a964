/* Open sessions: the session list, handles, login states and the bulk closers. */
#ifndef DIDAVO_SESSIONS_H
#define DIDAVO_SESSIONS_H

#include <stdbool.h>
#include <stdint.h>

#include "module/src/ht.h"
#include "module/src/p11.h"
#include "module/src/slots.h"

#define SESSION_OBJECT_BUCKETS 20

typedef struct find_state find_state;
typedef struct session_states session_states;

typedef struct session {
  CK_SESSION_HANDLE handle;
  uint32_t rw;
  uint32_t login;
  ht_table *objects;
  session_states *states; /* the running cryptographic operations */
  find_state *search;
  CK_SLOT_ID slot_id;
  uint64_t token_serial;  /* the token record that counts this session, 0 for none */
} session;

/* The session record, or NULL; holds `session_mutex` only for the search. The record may be freed by a
 * closing thread as soon as this returns: dereference it only under the session's slot lock (see
 * session_enter); to test whether a handle is open, compare with NULL only. */
session *get_session(CK_SESSION_HANDLE handle);
/* The slot of an open session, read under `session_mutex`; false when the handle is not open. */
bool session_slot(CK_SESSION_HANDLE handle, CK_SLOT_ID *slot_id);
/* Closes one session; the caller holds the session's slot lock (when the slot exists) and
 * `session_mutex`. */
uint32_t close_session(session *s);
void close_sessions(void);
void repair_sessions(void);
/* Closes every session that the token record counts; the caller holds the token's slot lock. */
void sessions_close_token(token_rec *token);
/* Calls `fn` for every open session (under `session_mutex`). */
void sessions_for_each(void (*fn)(session *s, void *ctx), void *ctx);
/* Sets the login state of the token and of every session on it (under `session_mutex`). */
void sessions_set_login(token_rec *token, uint32_t state);
/* Frees every operation state of a session (the cryptographic operations' own layer). */
void session_state_free(session *s);

/* The token record that counts this session, when the slot still holds it; slot lock held. */
token_rec *session_token(const session *s, slot_rec *slot);
/* Drops the token's loaded objects and its login: a new empty table, public state. */
void token_forget_objects(token_rec *token);

/* Looks up the session and takes its slot lock. On success *out is valid until slot_unlock. */
CK_RV session_enter(CK_SESSION_HANDLE handle, session **out, slot_rec **slot);

#endif
