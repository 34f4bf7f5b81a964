/* The module's own PC/SC context, for reader lists and reader states. pcscd may end and start again
 * under a running process (an upgrade, a crash, a restart, or exit when idle): a context of the old
 * daemon answers every call with an error for good. A use that meets such an error retires the context,
 * and the next use makes a new one, so that the readers show again once the service is back. A retired
 * context is released by its last user: no thread ever calls into a context another one released. */
#ifndef DIDAVO_SC_SERVICE_H
#define DIDAVO_SC_SERVICE_H

#include <stdbool.h>

#include <winscard.h>

typedef struct sc_holder sc_holder;

typedef struct sc_use {
  SCARDCONTEXT context;
  sc_holder *holder;
} sc_use;

/* Whether a PC/SC result says that the service or the context is gone (the context cannot be used
 * again; a new one may work once the service is back). */
bool sc_service_lost(LONG rv);

/* Takes the module's context, making a new one when there is none; false when the service cannot be
 * reached now (nothing to give back then). */
bool sc_service_take(sc_use *use);
/* Gives the context back; `result` is what the use's last call answered: a lost service retires the
 * context. */
void sc_service_give(sc_use *use, LONG result);
/* Whether the module holds a context now. */
bool sc_service_held(void);

/* C_Initialize: the first context, if the service answers. C_Finalize, once no call is inside: the
 * context is released. */
void sc_service_start(void);
void sc_service_stop(void);

#endif
