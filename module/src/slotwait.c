#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "module/src/frame.h"
#include "module/src/sc_service.h"
#include "module/src/slots.h"
#include "module/src/slotseen.h"
#include "module/src/slotwait.h"

#define POLL_MS 100
/* While pcscd does not run, a blocking wait looks for it again this often. */
#define SERVICE_RETRY_MS 1000
/* C_Finalize cancels the running waits again this often until they have gone. */
#define CANCEL_AGAIN_MS 100

static const char PNP_READER[] = "\\\\?PnP?\\Notification";

/* Running waits, each with a PC/SC context of its own (0 while the service cannot be reached) that
 * C_Finalize cancels; `waiters_mutex` guards the list and the contexts. */
typedef struct waiter {
  SCARDCONTEXT context;
  struct waiter *next;
} waiter;

static pthread_mutex_t waiters_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t waiters_left = PTHREAD_COND_INITIALIZER;
static pthread_cond_t service_retry = PTHREAD_COND_INITIALIZER;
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

/* The list of no reader: room for the plug-and-play reader alone. */
static LONG no_reader(watch_list *out)
{
  out->states = calloc(1, sizeof *out->states);
  return out->states != NULL ? SCARD_S_SUCCESS : SCARD_E_NO_MEMORY;
}

/* Reads the state of every reader the service lists, with its ATR, as it is now; a PC/SC result. */
static LONG create_reader_states(SCARDCONTEXT context, watch_list *out)
{
  memset(out, 0, sizeof *out);
  DWORD size = 0;
  LONG rv = SCardListReaders(context, NULL, NULL, &size);
  if (rv == SCARD_E_NO_READERS_AVAILABLE || (rv == SCARD_S_SUCCESS && size <= 1))
    return no_reader(out);
  if (rv != SCARD_S_SUCCESS)
    return rv;
  out->names = malloc(size + 1);
  if (out->names == NULL)
    return SCARD_E_NO_MEMORY;
  rv = SCardListReaders(context, NULL, out->names, &size);
  if (rv != SCARD_S_SUCCESS) {
    watch_list_free(out);
    return rv == SCARD_E_NO_READERS_AVAILABLE ? no_reader(out) : rv;
  }
  out->names[size] = '\0';
  for (const char *name = out->names; *name != '\0'; name += strlen(name) + 1)
    out->count++;
  /* one more for the plug-and-play reader of the wait */
  out->states = calloc(out->count + 1, sizeof *out->states);
  if (out->states == NULL) {
    watch_list_free(out);
    return SCARD_E_NO_MEMORY;
  }
  uint32_t i = 0;
  for (const char *name = out->names; *name != '\0'; name += strlen(name) + 1, ++i) {
    out->states[i].szReader = name;
    out->states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  rv = SCardGetStatusChange(context, 0, out->states, out->count);
  if (rv != SCARD_S_SUCCESS)
    watch_list_free(out);
  return rv;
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

/* Drops the wait's context (its service went away, or the wait ends). */
static void drop_context(waiter *self)
{
  pthread_mutex_lock(&waiters_mutex);
  SCARDCONTEXT context = self->context;
  self->context = 0;
  if (context != 0)
    SCardReleaseContext(context);
  pthread_mutex_unlock(&waiters_mutex);
}

/* Leaves the list and releases the wait's context: after this the wait uses nothing of the module. */
static void leave_waiters(waiter *self)
{
  drop_context(self);
  pthread_mutex_lock(&waiters_mutex);
  for (waiter **at = &waiters; *at != NULL; at = &(*at)->next) {
    if (*at == self) {
      *at = self->next;
      break;
    }
  }
  pthread_cond_broadcast(&waiters_left);
  pthread_mutex_unlock(&waiters_mutex);
}

static struct timespec deadline_after_ms(long milliseconds)
{
  struct timespec at;
  clock_gettime(CLOCK_REALTIME, &at);
  at.tv_sec += milliseconds / 1000;
  at.tv_nsec += milliseconds % 1000 * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec++;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

/* A context for the wait, made anew after its service went away. While the service cannot be reached
 * (pcscd does not run) a blocking wait tries again every second until C_Finalize, and one that may not
 * block finds no event. */
static CK_RV wait_context(waiter *self, bool block)
{
  for (;;) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &context) == SCARD_S_SUCCESS) {
      pthread_mutex_lock(&waiters_mutex);
      self->context = context;
      pthread_mutex_unlock(&waiters_mutex);
      return scard_ready() ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (!block)
      return CKR_NO_EVENT;
    pthread_mutex_lock(&waiters_mutex);
    const struct timespec deadline = deadline_after_ms(SERVICE_RETRY_MS);
    while (scard_ready() && pthread_cond_timedwait(&service_retry, &waiters_mutex, &deadline) == 0) {
    }
    bool ready = scard_ready();
    pthread_mutex_unlock(&waiters_mutex);
    if (!ready)
      return CKR_CRYPTOKI_NOT_INITIALIZED;
  }
}

void slot_wait_start(void)
{
  watch_list list;
  memset(&list, 0, sizeof list);
  const char *reader = NULL;
  bool known = false;
  sc_use use;
  LONG rv = SCARD_E_NO_SERVICE;
  if (sc_service_take(&use)) {
    rv = create_reader_states(use.context, &list);
    sc_service_give(&use, rv);
  }
  /* Without the service there is no reader: every reader it lists once it runs has appeared since. */
  if (rv == SCARD_S_SUCCESS || sc_service_lost(rv))
    slot_seen_take_event(list.states, list.count, &reader, &known);
  watch_list_free(&list);
}

void slot_wait_shutdown(void)
{
  pthread_mutex_lock(&waiters_mutex);
  pthread_cond_broadcast(&service_retry);
  /* A cancel that came just before a wait began its status query is lost: it is sent again until
   * every wait has gone. */
  while (waiters != NULL) {
    for (waiter *w = waiters; w != NULL; w = w->next)
      if (w->context != 0)
        SCardCancel(w->context);
    const struct timespec deadline = deadline_after_ms(CANCEL_AGAIN_MS);
    pthread_cond_timedwait(&waiters_left, &waiters_mutex, &deadline);
  }
  pthread_mutex_unlock(&waiters_mutex);
  slot_seen_clear();
}

/* Waits until some reader's state differs from the one just read or the service lists another number
 * of readers (the plug-and-play reader), without a time limit: an idle wait costs nothing. Only while a
 * reader is unsettled does it look again every POLL_MS, since a card that only then shows its ATR
 * changes no state flag. C_Finalize cancels the wait. A PC/SC result. */
static LONG wait_for_change(SCARDCONTEXT context, watch_list *list)
{
  bool unsettled = false;
  /* Every reader is watched, whatever it held when it was read: one caught while it powers a card
   * up, or out of order for a moment, still reports what comes next. */
  for (uint32_t i = 0; i < list->count; ++i) {
    list->states[i].dwCurrentState = list->states[i].dwEventState & ~(DWORD)SCARD_STATE_CHANGED;
    unsettled = unsettled || slot_seen_unsettled(&list->states[i]);
  }
  SCARD_READERSTATE *pnp = &list->states[list->count];
  memset(pnp, 0, sizeof *pnp);
  pnp->szReader = PNP_READER;
  /* the number of readers known, for a service that compares it with its own */
  pnp->dwCurrentState = (DWORD)list->count << 16;
  LONG rv = SCardGetStatusChange(context, unsettled ? POLL_MS : INFINITE, list->states, list->count + 1);
  return rv == SCARD_E_TIMEOUT ? SCARD_S_SUCCESS : rv;
}

/* Finds the first reader whose card came or went since the last report (a pending one at once), or
 * with `block` waits for one; on success *event names the reader inside `list` and *known tells
 * whether it was listed before. A service that went away takes its readers with it; the wait goes on
 * with a new context once the service is back, where each reader counts as one that appeared. */
static CK_RV find_event(waiter *self, bool block, watch_list *list, const char **event, bool *known)
{
  for (;;) {
    LONG rv = create_reader_states(self->context, list);
    if (rv == SCARD_S_SUCCESS && slot_seen_take_event(list->states, list->count, event, known))
      return CKR_OK;
    if (rv == SCARD_S_SUCCESS && !block)
      return CKR_NO_EVENT;
    if (!scard_ready())
      return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv == SCARD_S_SUCCESS) {
      rv = wait_for_change(self->context, list);
      watch_list_free(list);
    }
    if (sc_service_lost(rv)) {
      slot_seen_take_event(NULL, 0, event, known);
      drop_context(self);
      CK_RV waited = wait_context(self, block);
      if (waited != CKR_OK)
        return waited;
      continue;
    }
    if (rv != SCARD_S_SUCCESS)
      return err2ret((int32_t)rv, 0);
  }
}

/* Whether the reader of the event (its entry in `list`) holds a token now. */
static bool holds_token(const watch_list *list, const char *event)
{
  for (uint32_t i = 0; i < list->count; ++i)
    if (list->states[i].szReader == event)
      return (list->states[i].dwEventState & SCARD_STATE_PRESENT) &&
             is_atr_match(list->states[i].rgbAtr, (uint32_t)list->states[i].cbAtr);
  return false;
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  bool block = (flags & CKF_DONT_BLOCK) == 0;
  waiter self = {0, NULL};
  if (!join_waiters(&self))
    return CKR_CRYPTOKI_NOT_INITIALIZED;
  watch_list list;
  memset(&list, 0, sizeof list);
  const char *event = NULL;
  bool known = false;
  rv = wait_context(&self, block);
  if (rv == CKR_OK)
    rv = find_event(&self, block, &list, &event, &known);
  /* Finalisation cancels the wait: whatever PC/SC answered then, the module is going away. */
  if (!scard_ready())
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  if (rv == CKR_OK) {
    /* A reader listed before keeps its slot across the rescan; a new one gets its slot from it. The
     * table is scanned only when it does not show yet what the reader holds now. */
    CK_SLOT_ID id = known ? slot_id_by_reader(event) : (CK_SLOT_ID)-1;
    uint32_t rc = 0;
    if (id == (CK_SLOT_ID)-1 || !slot_is_current(id, holds_token(&list, event)))
      rc = slots_init();
    if (id == (CK_SLOT_ID)-1)
      id = slot_id_by_reader(event);
    if (rc != 0)
      rv = err2ret((int32_t)rc, 0);
    else if (pSlot != NULL)
      *pSlot = id;
  }
  watch_list_free(&list);
  leave_waiters(&self);
  return rv;
}
