#include "module/src/frame.h"

#include <pthread.h>
#include <sched.h>
#include <string.h>

#include "module/src/sc.h"
#include "module/src/sc_service.h"
#include "module/src/slots.h"
#include "module/src/slotwait.h"

uint8_t INIT_FLAG;
mt_funcs mt_func_list;
void *global_mutex;
uint64_t global_mutex_cnt;
void *session_mutex;
void *asn01_mutex;
volatile uint8_t is_scard_ready;
ht_table *app_table;
uint32_t mechanism_cnt;

static const char LIBRARY_DESCRIPTION[32] = "orvkcs11, build 96b536611090c5d2";

/* Who owns the module-wide state: C_Initialize claims it at entry, so that concurrent callers never
 * build it twice or overwrite each other's mutexes, tables and PC/SC context. */
enum { FRAME_IDLE, FRAME_STARTING, FRAME_READY, FRAME_STOPPING };
static int frame_phase = FRAME_IDLE;

/* Sequentially consistent, as the calls' count beside it (frame_enter). */
static bool frame_claim(int from, int to)
{
  return __atomic_compare_exchange_n(&frame_phase, &from, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static void frame_settle(int phase)
{
  __atomic_store_n(&frame_phase, phase, __ATOMIC_RELEASE);
}

/* Claims the start of initialisation. A caller that meets another one starting waits for its
 * outcome: it finds the module initialised (CKR_CRYPTOKI_ALREADY_INITIALIZED) or, when that start
 * failed, takes its own turn. */
static CK_RV frame_claim_start(void)
{
  for (;;) {
    if (frame_claim(FRAME_IDLE, FRAME_STARTING))
      return CKR_OK;
    int phase = __atomic_load_n(&frame_phase, __ATOMIC_ACQUIRE);
    if (phase == FRAME_READY)
      return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (phase != FRAME_IDLE)
      sched_yield();
  }
}

/* The calls inside the module. A call enters only while the module is initialised; C_Finalize closes
 * the entry first and tears down once the last call inside has left, so that no call meets a freed
 * table or a destroyed lock. Entering and leaving are one atomic step each, shared by no lock: a call
 * counts itself in before it looks at the phase, and C_Finalize changes the phase before it looks at
 * the count (both in one total order), so either the call sees the entry closed and backs out, or
 * C_Finalize sees it inside and waits for it. The lock and its condition serve only that wait and live
 * as long as the library. */
static pthread_mutex_t calls_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t calls_gone = PTHREAD_COND_INITIALIZER;
static uint64_t calls_inside;

void frame_leave(void)
{
  if (__atomic_sub_fetch(&calls_inside, 1, __ATOMIC_SEQ_CST) != 0 ||
      __atomic_load_n(&frame_phase, __ATOMIC_SEQ_CST) == FRAME_READY)
    return;
  /* the last call out while the entry is closed: a finaliser may wait for it */
  pthread_mutex_lock(&calls_lock);
  pthread_cond_broadcast(&calls_gone);
  pthread_mutex_unlock(&calls_lock);
}

bool frame_enter(void)
{
  __atomic_add_fetch(&calls_inside, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&frame_phase, __ATOMIC_SEQ_CST) == FRAME_READY)
    return true;
  frame_leave();
  return false;
}

/* Closes the entry: one finaliser wins, and no call enters after it. */
static bool frame_close_entry(void)
{
  return frame_claim(FRAME_READY, FRAME_STOPPING);
}

static void frame_wait_calls_gone(void)
{
  pthread_mutex_lock(&calls_lock);
  while (__atomic_load_n(&calls_inside, __ATOMIC_SEQ_CST) != 0)
    pthread_cond_wait(&calls_gone, &calls_lock);
  pthread_mutex_unlock(&calls_lock);
}

CK_RV is_cryptoki_inited(void)
{
  return __atomic_load_n(&INIT_FLAG, __ATOMIC_ACQUIRE) ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
}

static CK_RV choose_locking(const CK_C_INITIALIZE_ARGS *args)
{
  bool any = args->CreateMutex != NULL;
  if (any != (args->DestroyMutex != NULL) || any != (args->LockMutex != NULL) ||
      any != (args->UnlockMutex != NULL))
    return CKR_ARGUMENTS_BAD;
  if (args->flags & CKF_OS_LOCKING_OK) {
    mt_func_list = (mt_funcs){create_mutex, destroy_mutex, lock_mutex, unlock_mutex};
    return CKR_OK;
  }
  if (any)
    return CKR_CANT_LOCK;
  memset(&mt_func_list, 0, sizeof mt_func_list);
  return CKR_OK;
}

static uint32_t create_module_mutexes(void)
{
  global_mutex_cnt = 0;
  CK_RV rv = mt_func_list.create(&global_mutex);
  if (rv == CKR_OK)
    rv = mt_func_list.create(&session_mutex);
  if (rv == CKR_OK)
    rv = mt_func_list.create(&asn01_mutex);
  return (uint32_t)rv;
}

static CK_RV initialize_claimed(CK_VOID_PTR pInitArgs);

CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
  CK_RV rv = frame_claim_start();
  if (rv != CKR_OK)
    return rv;
  rv = initialize_claimed(pInitArgs);
  frame_settle(rv == CKR_OK ? FRAME_READY : FRAME_IDLE);
  return rv;
}

static CK_RV initialize_claimed(CK_VOID_PTR pInitArgs)
{
  CK_C_INITIALIZE_ARGS args = {NULL, NULL, NULL, NULL, CKF_OS_LOCKING_OK, NULL};
  if (pInitArgs != NULL)
    args = *(const CK_C_INITIALIZE_ARGS *)pInitArgs;
  if (args.pReserved != NULL)
    return CKR_ARGUMENTS_BAD;
  CK_RV rv = choose_locking(&args);
  if (rv != CKR_OK)
    return rv;
  if (frame_run_selftests() != 0)
    return CKR_GENERAL_ERROR;
  mechanism_cnt = MECHANISM_COUNT;

  uint32_t code = 0;
  if (is_use_mutex())
    code = create_module_mutexes();
  if (code != 0)
    return err2ret((int32_t)code, 0);

  /* pcscd may not run yet: the first scan or slot wait after it started makes the context. */
  sc_service_start();

  code = (uint32_t)ht_init(&app_table, APP_TABLE_BUCKETS);
  if (code == 0)
    code = objs_init();
  if (code != 0)
    return err2ret((int32_t)code, 0);

  /* The slot table exists from here on: a client that kept a slot id from an earlier run reaches its
   * token at once, without a slot list first. A scan that fails here leaves the table to the next
   * slot query, which reports the failure. */
  slots_init();
  slot_wait_start();

  __atomic_store_n(&is_scard_ready, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&INIT_FLAG, 1, __ATOMIC_RELEASE);
  return CKR_OK;
}

static void destroy_module_mutex(void **mutex)
{
  if (*mutex != NULL)
    mt_func_list.destroy(*mutex);
  *mutex = NULL;
}

CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
  if (is_cryptoki_inited() != CKR_OK)
    return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pReserved != NULL)
    return CKR_ARGUMENTS_BAD;
  /* One finaliser tears down; a concurrent one, and every call from here on, finds the module no
   * longer initialised. */
  if (!frame_close_entry())
    return CKR_CRYPTOKI_NOT_INITIALIZED;
  __atomic_store_n(&is_scard_ready, 0, __ATOMIC_RELEASE);
  /* A slot-event wait would go on until a card moves: it is cancelled. Every other call inside ends
   * by itself (a token that does not answer within its time limit fails the call); the module is torn
   * down once the last of them left. */
  slot_wait_shutdown();
  frame_wait_calls_gone();
  __atomic_store_n(&INIT_FLAG, 0, __ATOMIC_RELEASE);
  slots_finalize();
  objs_finalize();
  if (app_table != NULL)
    ht_destroy(&app_table);
  sc_service_stop();
  if (is_use_mutex()) {
    destroy_module_mutex(&global_mutex);
    destroy_module_mutex(&session_mutex);
    destroy_module_mutex(&asn01_mutex);
    global_mutex_cnt = 0;
  }
  memset(&mt_func_list, 0, sizeof mt_func_list);
  frame_settle(FRAME_IDLE);
  return CKR_OK;
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
  if (is_cryptoki_inited() != CKR_OK)
    return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pInfo == NULL)
    return CKR_ARGUMENTS_BAD;
  memset(pInfo, 0, sizeof *pInfo);
  pInfo->cryptokiVersion.major = 2;
  pInfo->cryptokiVersion.minor = 40;
  memset(pInfo->manufacturerID, ' ', sizeof pInfo->manufacturerID);
  memcpy(pInfo->manufacturerID, "ORVEX", 5);
  pInfo->flags = 0;
  memcpy(pInfo->libraryDescription, LIBRARY_DESCRIPTION, sizeof pInfo->libraryDescription);
  pInfo->libraryVersion.major = 1;
  pInfo->libraryVersion.minor = 1;
  return CKR_OK;
}

static CK_RV parallel_status(CK_SESSION_HANDLE hSession)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  frame_lock(session_mutex);
  bool exists = ht_exists(app_table, hSession) == CKR_OK;
  frame_unlock(session_mutex);
  return exists ? CKR_FUNCTION_NOT_PARALLEL : CKR_SESSION_HANDLE_INVALID;
}

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession)
{
  return parallel_status(hSession);
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession)
{
  return parallel_status(hSession);
}
