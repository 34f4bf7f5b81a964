#define _GNU_SOURCE 1 /* dladdr */

#include "module/src/sc_bound.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <pcsclite.h>

#include "modcrypto/common.h"

#define SILENT_READERS 32

typedef struct silent_reader {
  char name[MAX_READERNAME];
  int calls;
} silent_reader;

static pthread_mutex_t silent_lock = PTHREAD_MUTEX_INITIALIZER;
static silent_reader silent[SILENT_READERS];
static uint32_t time_limit_ms = SC_TIME_LIMIT_MS;

/* A call with its own copies of what it touches, shared by the caller and the call's thread: each
 * holds one reference, the last one frees it. */
typedef struct job {
  pthread_mutex_t lock;
  pthread_cond_t ended;
  int references;
  int done;
  int given_up;
  LONG result;
  sc_call call;
  char reader[MAX_READERNAME];
  uint8_t *send;
  DWORD send_size;
  uint8_t *receive;
  DWORD receive_size;
} job;

static void count_silent(const char *reader, int change)
{
  pthread_mutex_lock(&silent_lock);
  silent_reader *free_entry = NULL;
  for (int i = 0; i < SILENT_READERS; ++i) {
    if (silent[i].calls != 0 && strcmp(silent[i].name, reader) == 0) {
      silent[i].calls += change;
      pthread_mutex_unlock(&silent_lock);
      return;
    }
    if (silent[i].calls == 0 && free_entry == NULL)
      free_entry = &silent[i];
  }
  /* A given-up call is always counted before its return is: a return finds its entry. */
  if (change > 0 && free_entry != NULL) {
    strncpy(free_entry->name, reader, sizeof free_entry->name - 1);
    free_entry->name[sizeof free_entry->name - 1] = '\0';
    free_entry->calls = change;
  }
  pthread_mutex_unlock(&silent_lock);
}

int sc_reader_silent(const char *reader)
{
  if (reader == NULL)
    return 0;
  int found = 0;
  pthread_mutex_lock(&silent_lock);
  for (int i = 0; i < SILENT_READERS && !found; ++i)
    found = silent[i].calls > 0 && strcmp(silent[i].name, reader) == 0;
  pthread_mutex_unlock(&silent_lock);
  return found;
}

void sc_set_time_limit(uint32_t milliseconds)
{
  __atomic_store_n(&time_limit_ms, milliseconds != 0 ? milliseconds : SC_TIME_LIMIT_MS, __ATOMIC_RELAXED);
}

static void release_job(job *j)
{
  pthread_mutex_lock(&j->lock);
  int left = --j->references;
  pthread_mutex_unlock(&j->lock);
  if (left != 0)
    return;
  /* what was sent or received may be a PIN or a key */
  if (j->send != NULL) {
    secure_set(j->send, 0, j->send_size);
    free(j->send);
  }
  if (j->receive != NULL) {
    secure_set(j->receive, 0, j->receive_size);
    free(j->receive);
  }
  pthread_cond_destroy(&j->ended);
  pthread_mutex_destroy(&j->lock);
  free(j);
}

static LONG perform(sc_call *c, uint8_t *send, uint8_t *receive)
{
  switch (c->op) {
  case SC_OP_CONNECT:
    return SCardConnect(c->context, c->reader, c->share, c->protocols, &c->card, &c->active);
  case SC_OP_RECONNECT:
    return SCardReconnect(c->card, c->share, c->protocols, c->disposition, &c->active);
  case SC_OP_DISCONNECT: {
    LONG rv = SCardDisconnect(c->card, c->disposition);
    c->card = 0;
    return rv;
  }
  case SC_OP_TRANSMIT:
    return SCardTransmit(c->card, c->pci, send, c->send_len, NULL, receive, &c->receive_len);
  case SC_OP_BEGIN:
    return SCardBeginTransaction(c->card);
  case SC_OP_END:
    return SCardEndTransaction(c->card, c->disposition);
  case SC_OP_GET_ATTRIB:
    return SCardGetAttrib(c->card, c->attribute, receive, &c->receive_len);
  }
  return SCARD_F_INTERNAL_ERROR;
}

static void *run_job(void *argument)
{
  job *j = argument;
  LONG result = perform(&j->call, j->send, j->receive);
  pthread_mutex_lock(&j->lock);
  j->result = result;
  j->done = 1;
  int given_up = j->given_up;
  pthread_cond_signal(&j->ended);
  pthread_mutex_unlock(&j->lock);
  if (given_up) {
    /* nobody waits any more: what the call held is released here, and the reader answers again */
    if (j->call.card != 0)
      SCardDisconnect(j->call.card, SCARD_LEAVE_CARD);
    if (j->call.context != 0)
      SCardReleaseContext(j->call.context);
    count_silent(j->reader, -1);
  }
  release_job(j);
  return NULL;
}

/* A thread left behind runs this module's code when its call returns: the module stays loaded from
 * then on, whoever unloads it meanwhile. */
static void keep_module_loaded(void)
{
  Dl_info info;
  if (dladdr((void *)&keep_module_loaded, &info) == 0 || info.dli_fname == NULL)
    return;
  void *pinned = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  if (pinned != NULL)
    dlclose(pinned);
}

static job *new_job(const sc_call *call)
{
  job *j = calloc(1, sizeof *j);
  if (j == NULL)
    return NULL;
  j->call = *call;
  j->references = 2;
  if (call->reader != NULL)
    strncpy(j->reader, call->reader, sizeof j->reader - 1);
  j->call.reader = j->reader;
  if (call->send != NULL && call->send_len != 0) {
    j->send = malloc(call->send_len);
    if (j->send != NULL) {
      memcpy(j->send, call->send, call->send_len);
      j->send_size = call->send_len;
    }
  }
  if (call->receive != NULL && call->receive_len != 0) {
    j->receive = calloc(1, call->receive_len);
    if (j->receive != NULL)
      j->receive_size = call->receive_len;
  }
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  int failed = pthread_mutex_init(&j->lock, NULL) != 0 || pthread_cond_init(&j->ended, &attributes) != 0;
  pthread_condattr_destroy(&attributes);
  if (failed || (call->send != NULL && call->send_len != 0 && j->send == NULL) ||
      (call->receive != NULL && call->receive_len != 0 && j->receive == NULL)) {
    j->references = 1;
    release_job(j);
    return NULL;
  }
  return j;
}

static struct timespec deadline_after(uint32_t milliseconds)
{
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += milliseconds / 1000;
  at.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

int sc_bounded(sc_call *call, LONG *result)
{
  job *j = new_job(call);
  if (j == NULL) {
    *result = SCARD_E_NO_MEMORY;
    return 1;
  }
  pthread_t thread;
  if (pthread_create(&thread, NULL, run_job, j) != 0) {
    j->references = 1;
    release_job(j);
    *result = SCARD_E_NO_MEMORY;
    return 1;
  }
  const struct timespec deadline = deadline_after(__atomic_load_n(&time_limit_ms, __ATOMIC_RELAXED));
  pthread_mutex_lock(&j->lock);
  while (!j->done && pthread_cond_timedwait(&j->ended, &j->lock, &deadline) != ETIMEDOUT) {
  }
  if (!j->done) {
    /* counted while the call cannot yet see that it was given up: its return is counted after this */
    j->given_up = 1;
    count_silent(j->reader, 1);
    pthread_mutex_unlock(&j->lock);
    keep_module_loaded();
    pthread_detach(thread);
    release_job(j);
    return 0;
  }
  pthread_mutex_unlock(&j->lock);
  /* gone before the caller goes on: no thread runs this module's code once it may be unloaded */
  pthread_join(thread, NULL);
  *result = j->result;
  call->card = j->call.card;
  call->active = j->call.active;
  if (call->receive != NULL && j->receive != NULL) {
    DWORD length = j->call.receive_len <= call->receive_len ? j->call.receive_len : call->receive_len;
    memcpy(call->receive, j->receive, length);
  }
  call->receive_len = j->call.receive_len;
  release_job(j);
  return 1;
}
