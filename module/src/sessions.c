#include "module/src/sessions.h"

#include <stdlib.h>
#include <string.h>

#include "module/src/app.h"
#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/objects.h"

typedef struct session_entry {
  CK_SESSION_HANDLE handle;
  session *record;
  struct session_entry *next;
} session_entry;

static session_entry *session_list;

#define FIRST_SESSION_HANDLE 2

/* The last handle given out. Handles only grow while the module stays initialised, so a handle
 * kept after its session was closed (by its owner or by a slot scan) never reaches a session of
 * another caller; it answers CKR_SESSION_HANDLE_INVALID. Guarded by `session_mutex`. */
static CK_SESSION_HANDLE last_session_handle = FIRST_SESSION_HANDLE - 1;

static session *find_session_locked(CK_SESSION_HANDLE handle)
{
  for (session_entry *e = session_list; e != NULL; e = e->next)
    if (e->handle == handle)
      return e->record;
  return NULL;
}

session *get_session(CK_SESSION_HANDLE handle)
{
  frame_lock(session_mutex);
  session *s = find_session_locked(handle);
  frame_unlock(session_mutex);
  return s;
}

bool session_slot(CK_SESSION_HANDLE handle, CK_SLOT_ID *slot_id)
{
  frame_lock(session_mutex);
  session *s = find_session_locked(handle);
  if (s != NULL)
    *slot_id = s->slot_id;
  frame_unlock(session_mutex);
  return s != NULL;
}

token_rec *session_token(const session *s, slot_rec *slot)
{
  if (slot == NULL || slot->token == NULL || s->token_serial == 0 || slot->token->serial != s->token_serial)
    return NULL;
  return slot->token;
}

void sessions_for_each(void (*fn)(session *s, void *ctx), void *ctx)
{
  frame_lock(session_mutex);
  for (session_entry *e = session_list; e != NULL; e = e->next)
    fn(e->record, ctx);
  frame_unlock(session_mutex);
}

void sessions_set_login(token_rec *token, uint32_t state)
{
  frame_lock(session_mutex);
  token->login = state;
  for (session_entry *e = session_list; e != NULL; e = e->next)
    if (e->record->token_serial == token->serial)
      e->record->login = state;
  frame_unlock(session_mutex);
}

void token_forget_objects(token_rec *token)
{
  if (token->objects != NULL) {
    obj_table_clear(token->objects);
    ht_destroy(&token->objects);
  }
  ht_init(&token->objects, TOKEN_OBJECT_BUCKETS);
  token->login = LOGIN_PUBLIC;
  token->last_mode = ENUM_NONE;
  token->lost_mode = ENUM_NONE;
}

static void session_free(session *s)
{
  if (s->objects != NULL)
    ht_destroy(&s->objects);
  free(s);
}

static uint32_t unlink_session(CK_SESSION_HANDLE handle)
{
  for (session_entry **at = &session_list; *at != NULL; at = &(*at)->next) {
    if ((*at)->handle == handle) {
      session_entry *gone = *at;
      *at = gone->next;
      free(gone);
      return 0;
    }
  }
  return CKR_SESSION_HANDLE_INVALID;
}

uint32_t close_session(session *s)
{
  if (s == NULL)
    return 0;
  session_state_free(s);
  find_state_free(&s->search);
  if (s->objects != NULL)
    obj_table_clear(s->objects);
  slot_rec *slot = get_slot(s->slot_id);
  token_rec *token = session_token(s, slot);
  if (token != NULL && token->info.ulSessionCount == 1) {
    if (s->login == LOGIN_USER || s->login == LOGIN_SO) {
      if (token->connected)
        inter_logout(&token->conn);
      token_forget_objects(token);
    } else if (token->lost_mode != ENUM_NONE) {
      token_forget_objects(token); /* a login that went elsewhere: the next session starts afresh */
    }
    if (token->connected) {
      sc_disconnect(&token->conn);
      token->connected = false;
    }
  }
  uint32_t rc = unlink_session(s->handle);
  if (rc != 0)
    return rc;
  ht_remove(app_table, s->handle);
  if (token != NULL) {
    if (token->info.ulSessionCount > 0)
      token->info.ulSessionCount--;
    if (s->rw && token->info.ulRwSessionCount > 0)
      token->info.ulRwSessionCount--;
  }
  session_free(s);
  return 0;
}

/* The first session (list order) up to handle `last` that `pick` selects, as its slot id and handle. */
static bool first_session(bool (*pick)(session *s, slot_rec *slot), CK_SESSION_HANDLE last, CK_SLOT_ID *slot_id,
                          CK_SESSION_HANDLE *handle)
{
  bool found = false;
  frame_lock(session_mutex);
  /* Without the slot lock only the record's fixed parts are read, and only while `global_mutex` keeps
   * a scan from freeing it. */
  frame_lock(global_mutex);
  for (session_entry *e = session_list; e != NULL && !found; e = e->next) {
    if (e->handle <= last && pick(e->record, get_slot(e->record->slot_id))) {
      *slot_id = e->record->slot_id;
      *handle = e->handle;
      found = true;
    }
  }
  frame_unlock(global_mutex);
  frame_unlock(session_mutex);
  return found;
}

/* Closes one session picked by `pick` under its slot lock (taken before `session_mutex`, as
 * everywhere); a session whose slot is gone needs no lock: no token operation can reach it. */
static bool close_one(bool (*pick)(session *s, slot_rec *slot), CK_SESSION_HANDLE last)
{
  CK_SLOT_ID slot_id;
  CK_SESSION_HANDLE handle;
  if (!first_session(pick, last, &slot_id, &handle))
    return false;
  bool locked = slot_lock(slot_id) == 0;
  frame_lock(session_mutex);
  session *s = find_session_locked(handle);
  if (s != NULL && pick(s, get_slot(s->slot_id)))
    close_session(s);
  frame_unlock(session_mutex);
  if (locked)
    slot_unlock(slot_id);
  return true;
}

static bool pick_any(session *s, slot_rec *slot)
{
  return true;
}

static bool pick_lost(session *s, slot_rec *slot)
{
  return slot == NULL || !(slot->info.flags & CKF_TOKEN_PRESENT) || session_token(s, slot) == NULL;
}

void close_sessions(void)
{
  while (close_one(pick_any, (CK_SESSION_HANDLE)-1)) {
  }
  /* The handle counter goes on across C_Finalize and C_Initialize: a handle an application kept from
   * before never names a session opened after. */
}

void repair_sessions(void)
{
  /* The sessions the scan found lost: one opened since is not its business, and threads that keep
   * opening sessions must not keep the scan closing them for ever. */
  frame_lock(session_mutex);
  CK_SESSION_HANDLE last = last_session_handle;
  frame_unlock(session_mutex);
  while (close_one(pick_lost, last)) {
  }
}

void sessions_close_token(token_rec *token)
{
  frame_lock(session_mutex);
  for (session_entry *e = session_list, *next; e != NULL; e = next) {
    next = e->next;
    if (e->record->token_serial == token->serial)
      close_session(e->record);
  }
  frame_unlock(session_mutex);
}

CK_RV session_enter(CK_SESSION_HANDLE handle, session **out, slot_rec **slot)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  /* The record itself is not touched before the slot lock is held: a session is closed only under its
   * slot's lock, so until then another thread may free it at any moment. */
  CK_SLOT_ID slot_id = 0;
  if (!session_slot(handle, &slot_id))
    return CKR_SESSION_HANDLE_INVALID;
  uint32_t rc = slot_lock(slot_id);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  /* Closed by another thread while we waited for the lock? */
  session *s = get_session(handle);
  slot_rec *found = get_slot(slot_id);
  if (s == NULL || found == NULL) {
    slot_unlock(slot_id);
    return s == NULL ? CKR_SESSION_HANDLE_INVALID : CKR_SLOT_ID_INVALID;
  }
  *out = s;
  if (slot != NULL)
    *slot = found;
  return CKR_OK;
}

/* Under `session_mutex`: the handle after the last one given out, skipping any still open should
 * the counter ever wrap. */
static CK_SESSION_HANDLE next_session_handle(void)
{
  do {
    last_session_handle++;
    if (last_session_handle < FIRST_SESSION_HANDLE)
      last_session_handle = FIRST_SESSION_HANDLE;
  } while (find_session_locked(last_session_handle) != NULL);
  return last_session_handle;
}

static bool so_session_exists(void)
{
  for (session_entry *e = session_list; e != NULL; e = e->next)
    if (e->record->login == LOGIN_SO)
      return true;
  return false;
}

/* Opens the token's connection for its first session and checks the on-token application. */
static CK_RV connect_token(token_rec *token)
{
  uint32_t rc = sc_connect(token->reader, "T0", &token->conn);
  if (rc != 0)
    return (sc_take_seen(&token->conn) & SC_SEEN_GONE) ? CKR_TOKEN_NOT_PRESENT : err2ret((int32_t)rc, 0);
  token->connected = true;
  rc = app_check_structure(&token->conn);
  if (rc != 0) {
    /* a token pulled (or not reached) while it was being checked is not one that failed the check */
    bool gone = (sc_take_seen(&token->conn) & SC_SEEN_GONE) != 0;
    sc_disconnect(&token->conn);
    token->connected = false;
    if (gone)
      return CKR_TOKEN_NOT_PRESENT;
    return RC_IS_TRANSPORT(rc) ? err2ret((int32_t)rc, 0) : CKR_TOKEN_NOT_RECOGNIZED;
  }
  return CKR_OK;
}

static void disconnect_token(token_rec *token)
{
  if (token != NULL && token->connected && token->info.ulSessionCount == 0) {
    sc_disconnect(&token->conn);
    token->connected = false;
  }
}

static CK_RV open_locked(slot_rec *slot, CK_FLAGS flags, CK_SESSION_HANDLE *phSession)
{
  token_rec *token = slot->token;
  bool first = false;
  if (token != NULL) {
    uint32_t described = token_describe(token);
    if (described != 0)
      return described;
    if (token->info.ulSessionCount >= token->info.ulMaxSessionCount)
      return CKR_SESSION_COUNT;
    if (token->info.ulSessionCount == 0) {
      CK_RV rv = connect_token(token);
      if (rv != CKR_OK)
        return rv;
      first = true;
    }
  }
  session *s = calloc(1, sizeof *s);
  if (s == NULL || ht_init(&s->objects, SESSION_OBJECT_BUCKETS) != 0) {
    free(s);
    if (first)
      disconnect_token(token);
    return CKR_HOST_MEMORY;
  }
  s->rw = (flags & CKF_RW_SESSION) ? 1 : 0;
  s->slot_id = slot->id;
  session_entry *entry = calloc(1, sizeof *entry);
  frame_lock(session_mutex);
  s->login = token != NULL ? token->login : LOGIN_PUBLIC;
  s->token_serial = token != NULL ? token->serial : 0;
  CK_RV rv = CKR_OK;
  if (entry == NULL)
    rv = CKR_HOST_MEMORY;
  else if (!s->rw && so_session_exists())
    rv = CKR_SESSION_READ_WRITE_SO_EXISTS;
  if (rv == CKR_OK) {
    s->handle = next_session_handle();
    entry->handle = s->handle;
    entry->record = s;
    entry->next = session_list;
    session_list = entry;
    if (token != NULL) {
      token->info.ulSessionCount++;
      if (s->rw)
        token->info.ulRwSessionCount++;
    }
    if (ht_put(app_table, s->handle, s) != 0) {
      unlink_session(s->handle);
      if (token != NULL) {
        token->info.ulSessionCount--;
        if (s->rw)
          token->info.ulRwSessionCount--;
      }
      entry = NULL;
      rv = CKR_HOST_MEMORY;
    }
  }
  frame_unlock(session_mutex);
  if (rv != CKR_OK) {
    free(entry);
    session_free(s);
    if (first)
      disconnect_token(token);
    return rv;
  }
  uint32_t rc = crypto_fill_domain(s, slot);
  if (rc == 0 && first)
    rc = obj_enum(s, ENUM_NONE);
  if (rc != 0) {
    /* A session that cannot be completed is closed again rather than left half made. */
    frame_lock(session_mutex);
    close_session(s);
    frame_unlock(session_mutex);
    return err2ret((int32_t)rc, 0);
  }
  *phSession = s->handle;
  return CKR_OK;
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_slot(slotID) == NULL)
    return CKR_SLOT_ID_INVALID;
  if (phSession == NULL)
    return CKR_ARGUMENTS_BAD;
  if (!(flags & CKF_SERIAL_SESSION))
    return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  uint32_t rc = slot_lock(slotID);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  slot_rec *slot = get_slot(slotID);
  rv = slot != NULL ? open_locked(slot, flags, phSession) : CKR_SLOT_ID_INVALID;
  return slot_unlock_result(slotID, rv);
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
  session *s = NULL;
  slot_rec *slot = NULL;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  frame_lock(session_mutex);
  s = find_session_locked(hSession);
  uint32_t rc = s != NULL ? close_session(s) : CKR_SESSION_HANDLE_INVALID;
  CK_RV unlock_rv = frame_unlock(session_mutex);
  rv = rc != 0 ? err2ret((int32_t)rc, 0) : unlock_rv;
  return slot_unlock_result(slot->id, rv);
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (get_slot(slotID) == NULL)
    return CKR_SLOT_ID_INVALID;
  /* The slot lock first, then `session_mutex`: the same order as every other session function. */
  uint32_t rc = slot_lock(slotID);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  frame_lock(session_mutex);
  rc = 0;
  for (session_entry *e = session_list, *next; e != NULL && rc == 0; e = next) {
    next = e->next;
    if (e->record->slot_id == slotID)
      rc = close_session(e->record);
  }
  CK_RV unlock_rv = frame_unlock(session_mutex);
  rv = rc != 0 ? err2ret((int32_t)rc, 0) : unlock_rv;
  return slot_unlock_result(slotID, rv);
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  frame_lock(session_mutex);
  session *s = find_session_locked(hSession);
  if (s == NULL)
    rv = CKR_SESSION_HANDLE_INVALID;
  else if (pInfo == NULL)
    rv = CKR_ARGUMENTS_BAD;
  else if (!s->rw && s->login == LOGIN_SO)
    rv = CKR_GENERAL_ERROR;
  if (rv == CKR_OK) {
    static const CK_STATE rw_states[] = {CKS_RW_PUBLIC_SESSION, CKS_RW_USER_FUNCTIONS, CKS_RW_SO_FUNCTIONS};
    static const CK_STATE ro_states[] = {CKS_RO_PUBLIC_SESSION, CKS_RO_USER_FUNCTIONS};
    pInfo->slotID = s->slot_id;
    pInfo->flags = s->rw ? CKF_RW_SESSION | CKF_SERIAL_SESSION : CKF_SERIAL_SESSION;
    pInfo->ulDeviceError = 0;
    pInfo->state = s->rw ? rw_states[s->login] : ro_states[s->login];
  }
  frame_unlock(session_mutex);
  return rv;
}
