#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include "module/src/frame.h"

/* The module's lock: recursive, and fair. Threads get it in the order they asked for it, so a thread
 * that releases it and asks again at once goes behind those already waiting: no caller (a slot scan,
 * a caller of another session) waits for long behind threads that keep the module busy. */
typedef struct fair_mutex {
  pthread_mutex_t guard;
  pthread_cond_t turn;
  uint64_t next_ticket; /* the next to ask gets this one */
  uint64_t serving;     /* the ticket whose holder may go on */
  pthread_t owner;
  uint32_t depth;       /* how often the owner holds it; 0 when free */
} fair_mutex;

CK_RV create_mutex(void **mutex)
{
  if (mutex == NULL)
    return CKR_GENERAL_ERROR;
  fair_mutex *m = calloc(1, sizeof *m);
  if (m == NULL)
    return CKR_HOST_MEMORY;
  if (pthread_mutex_init(&m->guard, NULL) != 0) {
    free(m);
    return CKR_GENERAL_ERROR;
  }
  if (pthread_cond_init(&m->turn, NULL) != 0) {
    pthread_mutex_destroy(&m->guard);
    free(m);
    return CKR_GENERAL_ERROR;
  }
  *mutex = m;
  return CKR_OK;
}

CK_RV destroy_mutex(void *mutex)
{
  if (mutex == NULL)
    return CKR_GENERAL_ERROR;
  fair_mutex *m = mutex;
  int failed = pthread_cond_destroy(&m->turn);
  failed |= pthread_mutex_destroy(&m->guard);
  free(m);
  return failed ? CKR_GENERAL_ERROR : CKR_OK;
}

CK_RV lock_mutex(void *mutex)
{
  fair_mutex *m = mutex;
  if (m == NULL || pthread_mutex_lock(&m->guard) != 0)
    return CKR_MUTEX_BAD;
  pthread_t self = pthread_self();
  if (m->depth > 0 && pthread_equal(m->owner, self)) {
    m->depth++;
  } else {
    uint64_t ticket = m->next_ticket++;
    while (m->serving != ticket)
      pthread_cond_wait(&m->turn, &m->guard);
    m->owner = self;
    m->depth = 1;
  }
  pthread_mutex_unlock(&m->guard);
  return CKR_OK;
}

CK_RV unlock_mutex(void *mutex)
{
  fair_mutex *m = mutex;
  if (m == NULL || pthread_mutex_lock(&m->guard) != 0)
    return CKR_MUTEX_BAD;
  CK_RV rv = CKR_OK;
  if (m->depth == 0 || !pthread_equal(m->owner, pthread_self()))
    rv = CKR_MUTEX_BAD; /* not held by this thread */
  else if (--m->depth == 0) {
    m->serving++;
    pthread_cond_broadcast(&m->turn);
  }
  pthread_mutex_unlock(&m->guard);
  return rv;
}

bool is_use_mutex(void)
{
  return mt_func_list.create != NULL && mt_func_list.destroy != NULL && mt_func_list.lock != NULL &&
         mt_func_list.unlock != NULL;
}

CK_RV frame_lock(void *mutex)
{
  return is_use_mutex() ? mt_func_list.lock(mutex) : CKR_OK;
}

CK_RV frame_unlock(void *mutex)
{
  return is_use_mutex() ? mt_func_list.unlock(mutex) : CKR_OK;
}
