#include "module/src/sc_service.h"

#include <pthread.h>
#include <stdlib.h>

#include <pcsclite.h>

struct sc_holder {
  SCARDCONTEXT context;
  unsigned users;
  bool retired;
};

static pthread_mutex_t holder_lock = PTHREAD_MUTEX_INITIALIZER;
static sc_holder *current;

bool sc_service_lost(LONG rv)
{
  return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_INVALID_HANDLE || rv == SCARD_F_COMM_ERROR ||
         rv == SCARD_E_SERVICE_STOPPED;
}

/* Under `holder_lock`: a context for `current`, or false when the service does not answer. */
static bool make_current(void)
{
  sc_holder *holder = calloc(1, sizeof *holder);
  if (holder == NULL)
    return false;
  if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &holder->context) != SCARD_S_SUCCESS) {
    free(holder);
    return false;
  }
  current = holder;
  return true;
}

static void release_holder(sc_holder *holder)
{
  SCardReleaseContext(holder->context);
  free(holder);
}

bool sc_service_take(sc_use *use)
{
  pthread_mutex_lock(&holder_lock);
  bool held = current != NULL || make_current();
  if (held) {
    current->users++;
    use->context = current->context;
    use->holder = current;
  } else {
    use->context = 0;
    use->holder = NULL;
  }
  pthread_mutex_unlock(&holder_lock);
  return held;
}

void sc_service_give(sc_use *use, LONG result)
{
  sc_holder *holder = use->holder;
  if (holder == NULL)
    return;
  pthread_mutex_lock(&holder_lock);
  if (sc_service_lost(result) && holder == current) {
    current = NULL;
    holder->retired = true;
  }
  bool last = --holder->users == 0 && holder->retired;
  pthread_mutex_unlock(&holder_lock);
  if (last)
    release_holder(holder);
  use->holder = NULL;
  use->context = 0;
}

bool sc_service_held(void)
{
  pthread_mutex_lock(&holder_lock);
  bool held = current != NULL;
  pthread_mutex_unlock(&holder_lock);
  return held;
}

void sc_service_start(void)
{
  pthread_mutex_lock(&holder_lock);
  if (current == NULL)
    make_current();
  pthread_mutex_unlock(&holder_lock);
}

void sc_service_stop(void)
{
  pthread_mutex_lock(&holder_lock);
  sc_holder *holder = current;
  current = NULL;
  if (holder != NULL) {
    holder->retired = true;
    if (holder->users != 0)
      holder = NULL; /* its last user releases it */
  }
  pthread_mutex_unlock(&holder_lock);
  if (holder != NULL)
    release_holder(holder);
}
