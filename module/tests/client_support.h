/* What the C test clients under run-with-vpcd.sh share: the bridge's card swaps and a monotonic clock,
 * and, where module/src/p11.h comes first, the module loaded for threads with its first token slot. */
#ifndef DIDAVO_CLIENT_SUPPORT_H
#define DIDAVO_CLIENT_SUPPORT_H

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>

/* SIGUSR1 to the bridge pulls the token out, SIGUSR2 puts it back (forward mode). */
static inline void send_bridge(int sig)
{
  const char *pid_text = getenv("CARDSIM_BRIDGE_PID");
  pid_t bridge = pid_text != NULL ? (pid_t)atol(pid_text) : 0;
  if (bridge > 0)
    kill(bridge, sig);
}

static inline long now_ms(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

#ifdef DIDAVO_P11_H
/* Loads and initialises the module (operating-system locking) and finds the first slot with a token;
 * the library handle, or NULL after saying why. */
static inline void *load_module_on_token(const char *path, CK_FUNCTION_LIST_PTR *p11, CK_SLOT_ID *slot)
{
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  CK_C_GetFunctionList get_list = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
  CK_C_INITIALIZE_ARGS init = {NULL, NULL, NULL, NULL, CKF_OS_LOCKING_OK, NULL};
  if (get_list == NULL || get_list(p11) != CKR_OK || (*p11)->C_Initialize(&init) != CKR_OK) {
    fprintf(stderr, "the module did not initialise\n");
    return NULL;
  }
  CK_SLOT_ID present[8];
  CK_ULONG count = 8;
  if ((*p11)->C_GetSlotList(CK_TRUE, present, &count) != CKR_OK || count == 0) {
    fprintf(stderr, "no token slot\n");
    return NULL;
  }
  *slot = present[0];
  return lib;
}
#endif

#endif
