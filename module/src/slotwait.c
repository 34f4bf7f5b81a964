#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "module/src/frame.h"
#include "module/src/slots.h"
#include "module/src/slotseen.h"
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

/* Reads the state of every reader the service lists, with its ATR, as it is now. */
static uint32_t create_reader_states(SCARDCONTEXT context, watch_list *out)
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
  return 0;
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

void slot_wait_start(void)
{
  watch_list list;
  const char *reader = NULL;
  bool known = false;
  if (!is_scm_ready || create_reader_states(scard_ctx, &list) != 0)
    return;
  slot_seen_take_event(list.states, list.count, &reader, &known);
  watch_list_free(&list);
}

void slot_wait_shutdown(void)
{
  pthread_mutex_lock(&waiters_mutex);
  for (waiter *w = waiters; w != NULL; w = w->next)
    SCardCancel(w->context);
  while (waiters != NULL)
    pthread_cond_wait(&waiters_left, &waiters_mutex);
  pthread_mutex_unlock(&waiters_mutex);
  slot_seen_clear();
}

/* Waits until some reader's state differs from the one just read, a reader appears, or about 100 ms
 * have passed: a card that only now shows its ATR changes no state flag, so the states are read
 * afresh that often. */
static CK_RV wait_for_change(SCARDCONTEXT context, watch_list *list)
{
  LONG rv;
  if (list->count != 0) {
    /* Every reader is watched, whatever it held when it was read: one caught while it powers a card
     * up, or out of order for a moment, still reports what comes next. */
    for (uint32_t i = 0; i < list->count; ++i)
      list->states[i].dwCurrentState = list->states[i].dwEventState & ~(DWORD)SCARD_STATE_CHANGED;
    rv = SCardGetStatusChange(context, POLL_MS, list->states, list->count);
    return rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT ? CKR_OK : err2ret((int32_t)rv, 0);
  }
  SCARD_READERSTATE pnp;
  memset(&pnp, 0, sizeof pnp);
  pnp.szReader = PNP_READER;
  pnp.dwCurrentState = SCARD_STATE_UNAWARE;
  /* In steps, so that a finalisation whose cancel came before this call is still noticed. */
  do {
    rv = SCardGetStatusChange(context, PNP_STEP_MS, &pnp, 1);
  } while (rv == SCARD_E_TIMEOUT && scard_ready());
  if (rv != SCARD_S_SUCCESS)
    return rv == SCARD_E_TIMEOUT ? CKR_CRYPTOKI_NOT_INITIALIZED : err2ret((int32_t)rv, 0);
  return CKR_OK;
}

/* Finds the first reader whose card came or went since the last report (a pending one at once), or
 * with `block` waits for one; on success *event names the reader inside `list` and *known tells
 * whether it was listed before. */
static CK_RV find_event(SCARDCONTEXT context, bool block, watch_list *list, const char **event, bool *known)
{
  for (;;) {
    uint32_t rc = create_reader_states(context, list);
    if (rc != 0)
      return rc;
    if (slot_seen_take_event(list->states, list->count, event, known))
      return CKR_OK;
    if (!block)
      return CKR_NO_EVENT;
    if (!scard_ready())
      return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_RV rv = wait_for_change(context, list);
    watch_list_free(list);
    if (rv != CKR_OK)
      return rv;
  }
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  bool block = (flags & CKF_DONT_BLOCK) == 0;
  if (!is_scm_ready) {
    if (!block)
      return CKR_NO_EVENT;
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
  watch_list list;
  memset(&list, 0, sizeof list);
  const char *event = NULL;
  bool known = false;
  rv = find_event(self.context, block, &list, &event, &known);
  /* Finalisation cancels the wait: whatever PC/SC answered then, the module is going away. */
  if (!scard_ready())
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  if (rv == CKR_OK) {
    /* A reader listed before keeps its slot across the rescan; a new one gets its slot from it. */
    CK_SLOT_ID id = known ? slot_id_by_reader(event) : (CK_SLOT_ID)-1;
    uint32_t rc = slots_init();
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
