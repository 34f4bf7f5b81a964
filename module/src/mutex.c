#include <pthread.h>
#include <stdlib.h>

#include "module/src/frame.h"

CK_RV create_mutex(void **mutex)
{
  if (mutex == NULL)
    return CKR_GENERAL_ERROR;
  pthread_mutex_t *m = malloc(sizeof *m);
  if (m == NULL)
    return CKR_HOST_MEMORY;
  pthread_mutexattr_t attr;
  int failed = pthread_mutexattr_init(&attr);
  if (!failed) {
    failed = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (!failed)
      failed = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  if (failed) {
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
  int failed = pthread_mutex_destroy(mutex);
  free(mutex);
  return failed ? CKR_GENERAL_ERROR : CKR_OK;
}

CK_RV lock_mutex(void *mutex)
{
  if (mutex == NULL || pthread_mutex_lock(mutex) != 0)
    return CKR_MUTEX_BAD;
  return CKR_OK;
}

CK_RV unlock_mutex(void *mutex)
{
  if (mutex == NULL || pthread_mutex_unlock(mutex) != 0)
    return CKR_MUTEX_BAD;
  return CKR_OK;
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
