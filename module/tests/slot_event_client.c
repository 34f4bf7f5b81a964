/* Slot events through the real PC/SC service while the token keeps coming and going: one thread waits
 * in C_WaitForSlotEvent and, after each event, looks at the token's slot for a while (as a browser's
 * event thread does) before it waits again; the main thread pulls the token out and puts it back
 * (SIGUSR1 / SIGUSR2 to CARDSIM_BRIDGE_PID, forward mode) CHANGES times, every 700 to 1100 ms whatever
 * was reported. Each state lasts longer than the PC/SC service takes between two looks at a reader
 * (400 ms): a card out and back between two looks is no change to the service, nor to any client of it.
 * The waiter's look after a report lasts long enough that many changes come while it is between two
 * waits. Each change must be followed by a report within a few seconds. At the end the wait is
 * ended by C_Finalize.
 *
 * usage: slot_event_client MODULE CHANGES */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "module/src/p11.h"

#define REPORT_WAIT_MS 5000
#define LOOK_MS 450
#define MAX_CHANGES 200
#define MAX_REPORTS (MAX_CHANGES * 4)

static CK_FUNCTION_LIST_PTR p11;
static CK_SLOT_ID token_slot;
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static int events;
static long report_ms[MAX_REPORTS];

static long now_ms(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void look_at_token_slot(void)
{
  CK_SLOT_INFO info;
  p11->C_GetSlotInfo(token_slot, &info);
}

static void *waiter(void *unused)
{
  (void)unused;
  for (;;) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = p11->C_WaitForSlotEvent(0, &slot, NULL);
    if (rv != CKR_OK)
      return (void *)(long)rv;
    look_at_token_slot();
    pthread_mutex_lock(&mutex);
    if (events < MAX_REPORTS)
      report_ms[events] = now_ms();
    events++;
    pthread_mutex_unlock(&mutex);
    usleep(LOOK_MS * 1000);
  }
}

static long last_report(void)
{
  pthread_mutex_lock(&mutex);
  long at = events > 0 ? report_ms[(events < MAX_REPORTS ? events : MAX_REPORTS) - 1] : -1;
  pthread_mutex_unlock(&mutex);
  return at;
}

/* Changes at a steady pace whatever is reported: each one must be followed by a report within the
 * time limit. */
static int steady_changes(pid_t bridge, int changes)
{
  long made[MAX_CHANGES];
  for (int i = 0; i < changes; ++i) {
    made[i] = now_ms();
    kill(bridge, i % 2 == 0 ? SIGUSR1 : SIGUSR2);
    usleep((useconds_t)(700 + i * 53 % 400) * 1000);
  }
  if (changes % 2 != 0)
    kill(bridge, SIGUSR2);
  while (last_report() < made[changes - 1] && now_ms() < made[changes - 1] + REPORT_WAIT_MS)
    usleep(50000);
  int missed = 0;
  pthread_mutex_lock(&mutex);
  int reports = events < MAX_REPORTS ? events : MAX_REPORTS;
  for (int i = 0; i < changes; ++i) {
    bool seen = false;
    for (int r = 0; r < reports && !seen; ++r)
      seen = report_ms[r] >= made[i] && report_ms[r] <= made[i] + REPORT_WAIT_MS;
    if (!seen) {
      fprintf(stderr, "FAIL change %d (%ld ms after the first) was followed by no report\n", i, made[i] - made[0]);
      missed++;
    }
  }
  pthread_mutex_unlock(&mutex);
  return missed;
}

int main(int argc, char **argv)
{
  int changes = argc == 3 ? atoi(argv[2]) : 0;
  const char *bridge_text = getenv("CARDSIM_BRIDGE_PID");
  pid_t bridge = bridge_text != NULL ? (pid_t)atol(bridge_text) : 0;
  if (changes < 2 || changes > MAX_CHANGES || bridge <= 0) {
    fprintf(stderr, "usage: %s MODULE CHANGES, with CARDSIM_BRIDGE_PID set (forward mode)\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  CK_C_GetFunctionList get_list = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
  if (get_list == NULL || get_list(&p11) != CKR_OK || p11->C_Initialize(NULL) != CKR_OK) {
    fprintf(stderr, "FAIL the module did not load and initialise\n");
    return 1;
  }
  CK_SLOT_ID present[8];
  CK_ULONG count = 8;
  if (p11->C_GetSlotList(CK_TRUE, present, &count) != CKR_OK || count == 0) {
    fprintf(stderr, "FAIL no token slot\n");
    return 1;
  }
  token_slot = present[0];
  pthread_t thread;
  pthread_create(&thread, NULL, waiter, NULL);
  int missed = steady_changes(bridge, changes);
  long finalised = now_ms();
  p11->C_Finalize(NULL);
  void *result = NULL;
  pthread_join(thread, &result);
  long ended_ms = now_ms() - finalised;
  printf("     %d changes, %d events, %d missed; the wait ended %ld ms after C_Finalize (0x%lx)\n", changes, events,
         missed, ended_ms, (unsigned long)(long)result);
  dlclose(lib);
  if (missed != 0 || (long)result != (long)CKR_CRYPTOKI_NOT_INITIALIZED)
    return 1;
  printf("ok   every change of a swapping token was reported\n");
  return 0;
}
