#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "module/src/frame.h"
#include "module/src/slots.h"
#include "module/src/slotwait.h"

#define POLL_MS 100
#define PNP_STEP_MS 1000

static const char PNP_READER[] = "\\\\?PnP?\\Notification";

/* Running waits, each with a PC/SC context of its own that C_Finalize cancels. */
typedef struct waiter {
  SCARDCONTEXT context;
  struct waiter *next;
} waiter;

static pthread_mutex_t waiters_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t waiters_left = PTHREAD_COND_INITIALIZER;
static waiter *waiters;

typedef struct watch_list {
  char *names;
  SCARD_READERSTATE *states;
  uint32_t count;
} watch_list;

static void watch_list_free(watch_list *list)
{
  free(list->names);
  free(list->states);
  memset(list, 0, sizeof *list);
}

/* What says a card came or went: presence, the reader's health and the count of insertions and
 * removals in the upper half. PC/SC also reports a change when the last application connected to a
 * card leaves it, or when one takes it for itself; no token moved then. */
#define CARD_EVENT_STATES                                                                                     \
  (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_EMPTY | SCARD_STATE_PRESENT | SCARD_STATE_MUTE | \
   0xFFFF0000u)

/* True when the entry's change is a card event; otherwise the entry takes the state just read, so
 * that the next poll waits again instead of reporting the same change. */
static bool is_card_event(SCARD_READERSTATE *state)
{
  if ((state->dwCurrentState ^ state->dwEventState) & CARD_EVENT_STATES)
    return true;
  state->dwCurrentState = state->dwEventState & ~(DWORD)SCARD_STATE_CHANGED;
  return false;
}

static bool is_watched(const SCARD_READERSTATE *state)
{
  if (state->dwEventState & SCARD_STATE_EMPTY)
    return true;
  return (state->dwEventState & SCARD_STATE_PRESENT) && is_atr_match(state->rgbAtr, (uint32_t)state->cbAtr);
}

uint32_t create_reader_states(SCARDCONTEXT context, watch_list *out)
{
  memset(out, 0, sizeof *out);
  DWORD size = 0;
  LONG rv = SCardListReaders(context, NULL, NULL, &size);
  if (rv == SCARD_E_NO_READERS_AVAILABLE || (rv == SCARD_S_SUCCESS && size <= 1))
    return 0;
  if (rv != SCARD_S_SUCCESS)
    return (uint32_t)err2ret((int32_t)rv, 0);
  out->names = malloc(size + 1);
  if (out->names == NULL)
    return CKR_HOST_MEMORY;
  rv = SCardListReaders(context, NULL, out->names, &size);
  if (rv == SCARD_E_NO_READERS_AVAILABLE) {
    watch_list_free(out);
    return 0;
  }
  if (rv != SCARD_S_SUCCESS) {
    watch_list_free(out);
    return (uint32_t)err2ret((int32_t)rv, 0);
  }
  out->names[size] = '\0';
  for (const char *name = out->names; *name != '\0'; name += strlen(name) + 1)
    out->count++;
  out->states = calloc(out->count != 0 ? out->count : 1, sizeof *out->states);
  if (out->states == NULL) {
    watch_list_free(out);
    return CKR_HOST_MEMORY;
  }
  uint32_t i = 0;
  for (const char *name = out->names; *name != '\0'; name += strlen(name) + 1, ++i) {
    out->states[i].szReader = name;
    out->states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  rv = SCardGetStatusChange(context, 0, out->states, out->count);
  if (rv != SCARD_S_SUCCESS) {
    watch_list_free(out);
    return (uint32_t)rv;
  }
  for (i = 0; i < out->count; ++i) {
    SCARD_READERSTATE *st = &out->states[i];
    DWORD seen = st->dwEventState & ~(DWORD)SCARD_STATE_CHANGED;
    if (is_watched(st)) {
      if (seen & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_MUTE))
        seen |= SCARD_STATE_IGNORE;
      st->dwCurrentState = seen;
    } else {
      st->dwCurrentState = SCARD_STATE_IGNORE;
    }
    st->dwEventState = 0;
  }
  return 0;
}

/* A fresh entry is watched when its current state is not the plain ignore mark. */
static bool is_watched_entry(const SCARD_READERSTATE *state)
{
  return state->dwCurrentState != SCARD_STATE_IGNORE;
}

static bool listed(const watch_list *list, const char *name)
{
  for (uint32_t i = 0; i < list->count; ++i)
    if (strcmp(list->states[i].szReader, name) == 0)
      return true;
  return false;
}

static bool join_waiters(waiter *self)
{
  pthread_mutex_lock(&waiters_mutex);
  bool ready = scard_ready();
  if (ready) {
    self->next = waiters;
    waiters = self;
  }
  pthread_mutex_unlock(&waiters_mutex);
  return ready;
}

/* Leaves the list and releases the wait's context: after this the wait uses nothing of the module. */
static void leave_waiters(waiter *self)
{
  pthread_mutex_lock(&waiters_mutex);
  SCardReleaseContext(self->context);
  for (waiter **at = &waiters; *at != NULL; at = &(*at)->next) {
    if (*at == self) {
      *at = self->next;
      break;
    }
  }
  pthread_cond_broadcast(&waiters_left);
  pthread_mutex_unlock(&waiters_mutex);
}

void slot_wait_shutdown(void)
{
  pthread_mutex_lock(&waiters_mutex);
  for (waiter *w = waiters; w != NULL; w = w->next)
    SCardCancel(w->context);
  while (waiters != NULL)
    pthread_cond_wait(&waiters_left, &waiters_mutex);
  pthread_mutex_unlock(&waiters_mutex);
}

/* Waits for the event; on success *event names the reader and *fresh tells whether it is new. */
static CK_RV wait_for_event(SCARDCONTEXT context, watch_list *current, watch_list *fresh, const char **event,
                            bool *is_new)
{
  for (;;) {
    if (current->count != 0) {
      LONG rv = SCardGetStatusChange(context, POLL_MS, current->states, current->count);
      if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
        return err2ret((int32_t)rv, 0);
      for (uint32_t i = 0; rv == SCARD_S_SUCCESS && i < current->count; ++i) {
        SCARD_READERSTATE *st = &current->states[i];
        if (!(st->dwCurrentState & SCARD_STATE_IGNORE) && (st->dwEventState & SCARD_STATE_CHANGED) &&
            is_card_event(st)) {
          *event = st->szReader;
          *is_new = false;
          return CKR_OK;
        }
      }
    } else {
      SCARD_READERSTATE pnp;
      memset(&pnp, 0, sizeof pnp);
      pnp.szReader = PNP_READER;
      pnp.dwCurrentState = SCARD_STATE_UNAWARE;
      /* In steps, so that a finalisation whose cancel came before this call is still noticed. */
      LONG rv;
      do {
        rv = SCardGetStatusChange(context, PNP_STEP_MS, &pnp, 1);
      } while (rv == SCARD_E_TIMEOUT && scard_ready());
      if (rv != SCARD_S_SUCCESS)
        return rv == SCARD_E_TIMEOUT ? CKR_CRYPTOKI_NOT_INITIALIZED : err2ret((int32_t)rv, 0);
    }
    uint32_t rc = create_reader_states(context, fresh);
    if (rc != 0)
      return rc;
    if (fresh->count > current->count) {
      for (uint32_t i = 0; i < fresh->count; ++i) {
        if (is_watched_entry(&fresh->states[i]) && (current->count == 0 || !listed(current, fresh->states[i].szReader))) {
          *event = fresh->states[i].szReader;
          *is_new = true;
          return CKR_OK;
        }
      }
      watch_list_free(current);
      *current = *fresh;
      memset(fresh, 0, sizeof *fresh);
    } else {
      watch_list_free(fresh);
    }
    if (!scard_ready())
      return CKR_CRYPTOKI_NOT_INITIALIZED;
  }
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (flags & CKF_DONT_BLOCK)
    return CKR_NO_EVENT;
  if (!is_scm_ready) {
    uint32_t rc = slots_init();
    return rc != 0 ? err2ret((int32_t)rc, 0) : CKR_OK;
  }
  waiter self = {0, NULL};
  if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &self.context) != SCARD_S_SUCCESS)
    return err2ret((int32_t)RC_BAD_STATE, 0);
  if (!join_waiters(&self)) {
    SCardReleaseContext(self.context);
    return CKR_CRYPTOKI_NOT_INITIALIZED;
  }
  watch_list current, fresh;
  memset(&fresh, 0, sizeof fresh);
  uint32_t rc = create_reader_states(self.context, &current);
  rv = rc != 0 ? (CK_RV)rc : CKR_OK;
  if (rv == CKR_OK && !scard_ready())
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  const char *event = NULL;
  bool is_new = false;
  if (rv == CKR_OK)
    rv = wait_for_event(self.context, &current, &fresh, &event, &is_new);
  /* Finalisation cancels the wait: whatever PC/SC answered then, the module is going away. */
  if (!scard_ready())
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  if (rv == CKR_OK) {
    CK_SLOT_ID id = is_new ? 0 : slot_id_by_reader(event);
    rc = slots_init();
    if (is_new)
      id = slot_id_by_reader(event);
    if (rc != 0)
      rv = err2ret((int32_t)rc, 0);
    else if (pSlot != NULL)
      *pSlot = id;
  }
  watch_list_free(&current);
  watch_list_free(&fresh);
  leave_waiters(&self);
  return rv;
}
