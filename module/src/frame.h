/* Module-wide state set up by C_Initialize and torn down by C_Finalize, the translation of internal
 * result codes into CK_RV and the lock functions behind the module's recursive mutexes. */
#ifndef DIDAVO_FRAME_H
#define DIDAVO_FRAME_H

#include <stdbool.h>
#include <stdint.h>

#include <winscard.h>

#include "module/src/ht.h"
#include "module/src/p11.h"

#define DIDAVO_EXPORT __attribute__((visibility("default")))

/* The four installed lock functions: all set (locking on) or all null (no locking anywhere). */
typedef struct mt_funcs {
  CK_CREATEMUTEX create;
  CK_DESTROYMUTEX destroy;
  CK_LOCKMUTEX lock;
  CK_UNLOCKMUTEX unlock;
} mt_funcs;

#define MECHANISM_COUNT 106
#define APP_TABLE_BUCKETS 20

extern uint8_t INIT_FLAG;
extern mt_funcs mt_func_list;
extern void *global_mutex;
extern uint64_t global_mutex_cnt;
extern void *session_mutex;
extern void *asn01_mutex;
extern volatile uint8_t is_scard_ready;
extern ht_table *app_table;
extern uint32_t mechanism_cnt;

CK_RV is_cryptoki_inited(void);
/* A call through the function list enters the module (false: not initialised, or being finalised) and
 * leaves it; C_Finalize waits for the calls inside. */
bool frame_enter(void);
void frame_leave(void);
/* Whether the module is up for slot-event waits: C_Finalize clears it while a wait may read it. */
static inline bool scard_ready(void)
{
  return __atomic_load_n(&is_scard_ready, __ATOMIC_ACQUIRE) != 0;
}
bool is_use_mutex(void);
CK_RV err2ret(int32_t code, CK_RV fallback);
/* The result of a PIN the token did not take (a verification, a change, a reset). The token's refusals
 * (a wrong or blocked PIN) and the module's own failures answer CKR_PIN_INCORRECT, on which callers count
 * a wrong PIN; a token that could not be reached refused nothing: its call failed. */
CK_RV pin_refused(uint32_t rc);
/* Whether a code is one of the result codes of PKCS#11 v2.40. */
bool rv_is_standard(CK_RV rv);

/* Take and release one of the module's mutexes; both do nothing while locking is off. */
CK_RV frame_lock(void *mutex);
CK_RV frame_unlock(void *mutex);

CK_RV create_mutex(void **mutex);
CK_RV destroy_mutex(void *mutex);
CK_RV lock_mutex(void *mutex);
CK_RV unlock_mutex(void *mutex);

/* Set-up and tear-down steps that belong to the slot, session and object layers. */
uint32_t frame_run_selftests(void);
uint32_t objs_init(void);
void objs_finalize(void);
void slots_finalize(void);

#endif
